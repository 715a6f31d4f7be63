-- Issuer keys and the records that get a seven-digit code: the reference
-- deployment's tables for them (PostgreSQL). A server computes the codes of a
-- branch's records when it imports the branch's export
-- (docs/issuer-keys.md); `quillomar issuer-keys add` adds keys.

-- Issuer keys: a signed 32-bit id and the key text, 32 hexadecimal digits of
-- the 16-byte key encrypted under the server's KEK, then 6 of the key check
-- value of the plain key.
CREATE TABLE IF NOT EXISTS "T_ISSUER_KEY" (
  "KEY_ID" INTEGER NOT NULL,
  "KEY_TEXT" VARCHAR(38) NOT NULL,
  CONSTRAINT "PK_ISSUER_KEY" PRIMARY KEY ("KEY_ID")
);

-- Records that get a code: the record (a kind and two numbers), the site
-- whose import computes its code (issuer and branch numbers), the issuer key,
-- the three inputs of the code, and the code, NULL until it is computed.
CREATE TABLE IF NOT EXISTS "T_ISSUER_CODE" (
  "RECORD_KIND" VARCHAR(30) NOT NULL,
  "RECORD_ID" BIGINT NOT NULL,
  "RECORD_PART" BIGINT NOT NULL,
  "EMITENT_ID" INTEGER NOT NULL,
  "FILIAL_ID" INTEGER NOT NULL,
  "KEY_ID" INTEGER NOT NULL,
  "INPUT_U" BIGINT NOT NULL,
  "INPUT_V" BIGINT NOT NULL,
  "INPUT_W" BIGINT NOT NULL,
  "CODE" VARCHAR(7) NULL,
  CONSTRAINT "PK_ISSUER_CODE" PRIMARY KEY ("RECORD_KIND", "RECORD_ID", "RECORD_PART")
);
CREATE INDEX IF NOT EXISTS "IX_ISSUER_CODE_SITE" ON "T_ISSUER_CODE" ("EMITENT_ID", "FILIAL_ID");
