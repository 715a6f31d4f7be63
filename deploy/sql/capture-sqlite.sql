CREATE TABLE IF NOT EXISTS "T_CUSTOMER" (
  "ID" NUMERIC(10) NOT NULL,
  "CODE" CHAR(3) NOT NULL,
  "NAME" VARCHAR(80) NOT NULL,
  "TAX_NUMBER" NUMERIC(18,0) NULL,
  "OPENED_ON" DATETIME NOT NULL,
  "PHOTO" BLOB NULL,
  CONSTRAINT "PK_CUSTOMER" PRIMARY KEY ("ID")
);

-- ------------------------------------------------------------------------
-- Change capture of "T_CUSTOMER" into "QMC_CUSTOMER".
CREATE TABLE IF NOT EXISTS "QMC_CUSTOMER" (
  "ID" NUMERIC(10) NOT NULL,
  "QM_ROW_FLAG" INTEGER NOT NULL DEFAULT 0,
  "QM_INSERT_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_UPDATE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_DELETE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY ("ID")
);
DROP TRIGGER IF EXISTS "QMI_CUSTOMER";
CREATE TRIGGER "QMI_CUSTOMER" AFTER INSERT ON "T_CUSTOMER"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_CUSTOMER" ("ID") VALUES (NEW."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_CUSTOMER" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_INSERT_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = NEW."ID";
END;
DROP TRIGGER IF EXISTS "QMU_CUSTOMER";
CREATE TRIGGER "QMU_CUSTOMER" AFTER UPDATE ON "T_CUSTOMER" WHEN NOT (NEW."ID" <> OLD."ID")
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_CUSTOMER" ("ID") VALUES (NEW."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_CUSTOMER" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_UPDATE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = NEW."ID";
END;
DROP TRIGGER IF EXISTS "QMK_CUSTOMER";
CREATE TRIGGER "QMK_CUSTOMER" AFTER UPDATE ON "T_CUSTOMER" WHEN NEW."ID" <> OLD."ID"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_CUSTOMER" ("ID") VALUES (OLD."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_CUSTOMER" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_DELETE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = OLD."ID";
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_CUSTOMER" ("ID") VALUES (NEW."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_CUSTOMER" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_INSERT_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = NEW."ID";
END;
DROP TRIGGER IF EXISTS "QMD_CUSTOMER";
CREATE TRIGGER "QMD_CUSTOMER" AFTER DELETE ON "T_CUSTOMER"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_CUSTOMER" ("ID") VALUES (OLD."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_CUSTOMER" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_DELETE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = OLD."ID";
END;

-- ------------------------------------------------------------------------
CREATE TABLE IF NOT EXISTS "T_ACCOUNT" (
  "ID" NUMERIC(10) NOT NULL,
  "CUSTOMER_ID" NUMERIC(10) NOT NULL,
  "ACCOUNT_NO" NUMERIC(20,0) NOT NULL,
  "CURRENCY" CHAR(3) NOT NULL,
  "BALANCE" NUMERIC(18,2) NOT NULL,
  "OPENED_ON" DATETIME NOT NULL,
  CONSTRAINT "PK_ACCOUNT" PRIMARY KEY ("ID")
);

-- ------------------------------------------------------------------------
-- Change capture of "T_ACCOUNT" into "QMC_ACCOUNT".
CREATE TABLE IF NOT EXISTS "QMC_ACCOUNT" (
  "ID" NUMERIC(10) NOT NULL,
  "QM_ROW_FLAG" INTEGER NOT NULL DEFAULT 0,
  "QM_INSERT_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_UPDATE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_DELETE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY ("ID")
);
DROP TRIGGER IF EXISTS "QMI_ACCOUNT";
CREATE TRIGGER "QMI_ACCOUNT" AFTER INSERT ON "T_ACCOUNT"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_ACCOUNT" ("ID") VALUES (NEW."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_ACCOUNT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_INSERT_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = NEW."ID";
END;
DROP TRIGGER IF EXISTS "QMU_ACCOUNT";
CREATE TRIGGER "QMU_ACCOUNT" AFTER UPDATE ON "T_ACCOUNT" WHEN NOT (NEW."ID" <> OLD."ID")
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_ACCOUNT" ("ID") VALUES (NEW."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_ACCOUNT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_UPDATE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = NEW."ID";
END;
DROP TRIGGER IF EXISTS "QMK_ACCOUNT";
CREATE TRIGGER "QMK_ACCOUNT" AFTER UPDATE ON "T_ACCOUNT" WHEN NEW."ID" <> OLD."ID"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_ACCOUNT" ("ID") VALUES (OLD."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_ACCOUNT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_DELETE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = OLD."ID";
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_ACCOUNT" ("ID") VALUES (NEW."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_ACCOUNT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_INSERT_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = NEW."ID";
END;
DROP TRIGGER IF EXISTS "QMD_ACCOUNT";
CREATE TRIGGER "QMD_ACCOUNT" AFTER DELETE ON "T_ACCOUNT"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_ACCOUNT" ("ID") VALUES (OLD."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_ACCOUNT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_DELETE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = OLD."ID";
END;

-- ------------------------------------------------------------------------
CREATE TABLE IF NOT EXISTS "T_PAYMENT" (
  "ID" NUMERIC(10) NOT NULL,
  "ACCOUNT_ID" NUMERIC(10) NOT NULL,
  "AMOUNT" NUMERIC(18,2) NOT NULL,
  "PAID_ON" DATETIME NOT NULL,
  "PURPOSE" VARCHAR(200) NULL,
  "REFERENCE" NUMERIC(38,0) NULL,
  CONSTRAINT "PK_PAYMENT" PRIMARY KEY ("ID")
);

-- ------------------------------------------------------------------------
-- Change capture of "T_PAYMENT" into "QMC_PAYMENT".
CREATE TABLE IF NOT EXISTS "QMC_PAYMENT" (
  "ID" NUMERIC(10) NOT NULL,
  "QM_ROW_FLAG" INTEGER NOT NULL DEFAULT 0,
  "QM_INSERT_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_UPDATE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_DELETE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY ("ID")
);
DROP TRIGGER IF EXISTS "QMI_PAYMENT";
CREATE TRIGGER "QMI_PAYMENT" AFTER INSERT ON "T_PAYMENT"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_PAYMENT" ("ID") VALUES (NEW."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_PAYMENT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_INSERT_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = NEW."ID";
END;
DROP TRIGGER IF EXISTS "QMU_PAYMENT";
CREATE TRIGGER "QMU_PAYMENT" AFTER UPDATE ON "T_PAYMENT" WHEN NOT (NEW."ID" <> OLD."ID")
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_PAYMENT" ("ID") VALUES (NEW."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_PAYMENT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_UPDATE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = NEW."ID";
END;
DROP TRIGGER IF EXISTS "QMK_PAYMENT";
CREATE TRIGGER "QMK_PAYMENT" AFTER UPDATE ON "T_PAYMENT" WHEN NEW."ID" <> OLD."ID"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_PAYMENT" ("ID") VALUES (OLD."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_PAYMENT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_DELETE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = OLD."ID";
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_PAYMENT" ("ID") VALUES (NEW."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_PAYMENT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_INSERT_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = NEW."ID";
END;
DROP TRIGGER IF EXISTS "QMD_PAYMENT";
CREATE TRIGGER "QMD_PAYMENT" AFTER DELETE ON "T_PAYMENT"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "QMC_PAYMENT" ("ID") VALUES (OLD."ID") ON CONFLICT DO NOTHING;
  UPDATE "QMC_PAYMENT" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_DELETE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE "ID" = OLD."ID";
END;

-- ------------------------------------------------------------------------
