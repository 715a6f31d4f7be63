#pragma once

// The fixed templates of the change capture, one per dialect. Placeholders:
//   %SHORT%        the table's short name (trigger and function names)
//   %LOG%          the change-log table (the capture entry's Source)
//   %TARGET%       the captured table
//   %MATCH_NEW%    "K" = NEW."K" for each key field, joined by AND
//   %MATCH_OLD%    "K" = OLD."K" for each key field, joined by AND
//   %KEY_CHANGED%  NEW."K" <> OLD."K" for each key field, joined by OR
//   %KEY_COLUMNS%  the key fields' column clauses, each followed by ",\n  "
//   %KEY_LIST%     "K1", "K2"
//   %NEW_KEYS%     NEW."K1", NEW."K2"
//   %OLD_KEYS%     OLD."K1", OLD."K2"
// Every change takes the next number of qm_change_counter and records
// whether it came from replication; the row's log entry is made on its first
// change when the table already held rows before the capture was installed.

namespace Quillomar {

inline constexpr const char* kSQLiteCaptureTemplate =
    R"SQL(-- Change capture of "%TARGET%" into "%LOG%".
CREATE TABLE IF NOT EXISTS "%LOG%" (
  %KEY_COLUMNS%"QM_ROW_FLAG" INTEGER NOT NULL DEFAULT 0,
  "QM_INSERT_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_UPDATE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_DELETE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (%KEY_LIST%)
);
DROP TRIGGER IF EXISTS "QMI_%SHORT%";
CREATE TRIGGER "QMI_%SHORT%" AFTER INSERT ON "%TARGET%"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%NEW_KEYS%) ON CONFLICT DO NOTHING;
  UPDATE "%LOG%" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_INSERT_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE %MATCH_NEW%;
END;
DROP TRIGGER IF EXISTS "QMU_%SHORT%";
CREATE TRIGGER "QMU_%SHORT%" AFTER UPDATE ON "%TARGET%" WHEN NOT (%KEY_CHANGED%)
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%NEW_KEYS%) ON CONFLICT DO NOTHING;
  UPDATE "%LOG%" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_UPDATE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE %MATCH_NEW%;
END;
DROP TRIGGER IF EXISTS "QMK_%SHORT%";
CREATE TRIGGER "QMK_%SHORT%" AFTER UPDATE ON "%TARGET%" WHEN %KEY_CHANGED%
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%OLD_KEYS%) ON CONFLICT DO NOTHING;
  UPDATE "%LOG%" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_DELETE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE %MATCH_OLD%;
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%NEW_KEYS%) ON CONFLICT DO NOTHING;
  UPDATE "%LOG%" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_INSERT_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE %MATCH_NEW%;
END;
DROP TRIGGER IF EXISTS "QMD_%SHORT%";
CREATE TRIGGER "QMD_%SHORT%" AFTER DELETE ON "%TARGET%"
BEGIN
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
  INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%OLD_KEYS%) ON CONFLICT DO NOTHING;
  UPDATE "%LOG%" SET
    "QM_ROW_FLAG" = COALESCE((SELECT replicating FROM qm_replication_marker WHERE marker_id = 1), 0),
    "QM_DELETE_CHANGE" = (SELECT change_id FROM qm_change_counter WHERE counter_id = 1)
  WHERE %MATCH_OLD%;
END;
)SQL";

inline constexpr const char* kPostgreSQLCaptureTemplate =
    R"SQL(-- Change capture of "%TARGET%" into "%LOG%".
CREATE TABLE IF NOT EXISTS "%LOG%" (
  %KEY_COLUMNS%"QM_ROW_FLAG" INTEGER NOT NULL DEFAULT 0,
  "QM_INSERT_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_UPDATE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  "QM_DELETE_CHANGE" BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (%KEY_LIST%)
);
CREATE OR REPLACE FUNCTION "QMF_%SHORT%"() RETURNS trigger LANGUAGE plpgsql AS $qm$
DECLARE
  qm_flag INTEGER := CASE WHEN current_setting('quillomar.replicating', true) = '1' THEN 1 ELSE 0 END;
BEGIN
  IF TG_OP = 'INSERT' THEN
    INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%NEW_KEYS%) ON CONFLICT DO NOTHING;
    UPDATE "%LOG%" SET "QM_ROW_FLAG" = qm_flag, "QM_INSERT_CHANGE" = qm_change_number(qm_flag)
    WHERE %MATCH_NEW%;
  ELSIF TG_OP = 'DELETE' THEN
    INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%OLD_KEYS%) ON CONFLICT DO NOTHING;
    UPDATE "%LOG%" SET "QM_ROW_FLAG" = qm_flag, "QM_DELETE_CHANGE" = qm_change_number(qm_flag)
    WHERE %MATCH_OLD%;
  ELSIF %KEY_CHANGED% THEN
    INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%OLD_KEYS%) ON CONFLICT DO NOTHING;
    UPDATE "%LOG%" SET "QM_ROW_FLAG" = qm_flag, "QM_DELETE_CHANGE" = qm_change_number(qm_flag)
    WHERE %MATCH_OLD%;
    INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%NEW_KEYS%) ON CONFLICT DO NOTHING;
    UPDATE "%LOG%" SET "QM_ROW_FLAG" = qm_flag, "QM_INSERT_CHANGE" = qm_change_number(qm_flag)
    WHERE %MATCH_NEW%;
  ELSE
    INSERT INTO "%LOG%" (%KEY_LIST%) VALUES (%NEW_KEYS%) ON CONFLICT DO NOTHING;
    UPDATE "%LOG%" SET "QM_ROW_FLAG" = qm_flag, "QM_UPDATE_CHANGE" = qm_change_number(qm_flag)
    WHERE %MATCH_NEW%;
  END IF;
  RETURN NULL;
END
$qm$;
DROP TRIGGER IF EXISTS "QMT_%SHORT%" ON "%TARGET%";
CREATE TRIGGER "QMT_%SHORT%" AFTER INSERT OR UPDATE OR DELETE ON "%TARGET%"
  FOR EACH ROW EXECUTE FUNCTION "QMF_%SHORT%"();
)SQL";

}  // namespace Quillomar
