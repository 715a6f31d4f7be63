-- Database side of a Quillomar site on PostgreSQL.
--
-- `quillomar db init` installs it into the first schema of the session's
-- search_path; running it again changes nothing that is already there. The
-- site's own numbers and version texts are recorded by `db init` in qm_site.
-- Date-times are timestamps without time zone holding UTC.

-- The site's issuer and branch numbers and the two version texts (digits
-- and dots): one row.
CREATE TABLE IF NOT EXISTS qm_site (
  site_id        INTEGER PRIMARY KEY CHECK (site_id = 1),
  emitent_id     INTEGER NOT NULL CHECK (emitent_id BETWEEN 0 AND 65535),
  filial_id      INTEGER NOT NULL CHECK (filial_id BETWEEN 0 AND 65535),
  client_version VARCHAR(40) NOT NULL,
  server_version VARCHAR(40) NOT NULL
);

-- Outgoing registry: the exports this site made. The registration order
-- decides which export of a site is the last one.
CREATE TABLE IF NOT EXISTS qm_export_registry (
  registry_seq     BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  export_id        VARCHAR(64) NOT NULL UNIQUE,
  change_id        BIGINT NOT NULL,
  emitent_id       INTEGER NOT NULL,
  filial_id        INTEGER NOT NULL,
  export_type      INTEGER NOT NULL,
  status           INTEGER NOT NULL,
  export_date      TIMESTAMP(6) NOT NULL,
  prev_export_id   VARCHAR(255) NOT NULL DEFAULT '',
  filter_date_from TIMESTAMP(6) NOT NULL,
  filter_date_to   TIMESTAMP(6) NOT NULL,
  gmt_bias         INTEGER  -- minutes, UTC = local time + bias; null: the reader's current bias
);
CREATE INDEX IF NOT EXISTS qm_export_registry_site ON qm_export_registry (emitent_id, filial_id, status);

-- Incoming registry: the exports received from the peer and applied.
CREATE TABLE IF NOT EXISTS qm_received_registry (
  registry_seq     BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  export_id        VARCHAR(64) NOT NULL UNIQUE,
  change_id        BIGINT NOT NULL,
  emitent_id       INTEGER NOT NULL,
  filial_id        INTEGER NOT NULL,
  export_type      INTEGER NOT NULL,
  status           INTEGER NOT NULL,
  export_date      TIMESTAMP(6) NOT NULL,
  prev_export_id   VARCHAR(255) NOT NULL DEFAULT '',
  filter_date_from TIMESTAMP(6) NOT NULL,
  filter_date_to   TIMESTAMP(6) NOT NULL,
  gmt_bias         INTEGER
);
CREATE INDEX IF NOT EXISTS qm_received_registry_site ON qm_received_registry (emitent_id, filial_id, status);

-- Every export identity ever issued (32 upper-case hexadecimal digits); the
-- key makes a repeated one fail instead of being handed out twice.
CREATE TABLE IF NOT EXISTS qm_export_ids (
  export_id VARCHAR(32) PRIMARY KEY CHECK (length(export_id) = 32),
  issued_at TIMESTAMP(6) NOT NULL DEFAULT (now() AT TIME ZONE 'UTC')
);

-- The change-number source. Capture triggers number each local change with
--   qm_next_change_id()
-- which advances the one counter row and so keeps it locked until the
-- transaction ends. Numbers therefore follow commit order: a transaction
-- that numbers a change waits until the one holding the counter has
-- committed, and every number it takes is larger. An export's bound, the
-- counter's committed value, covers only finished transactions, and a
-- change committed later always lands above it, in a later export's range.
-- (A sequence would not do: nextval is not transactional, so a change
-- numbered before an export and committed after it would fall below that
-- export's bound and be skipped by every later one.) The price is that
-- transactions numbering changes run one after the other from their first
-- numbered change to their commit; exports never wait.
CREATE TABLE IF NOT EXISTS qm_change_counter (
  counter_id INTEGER PRIMARY KEY CHECK (counter_id = 1),
  change_id  BIGINT NOT NULL
);
INSERT INTO qm_change_counter (counter_id, change_id) VALUES (1, 0) ON CONFLICT (counter_id) DO NOTHING;
CREATE OR REPLACE FUNCTION qm_next_change_id() RETURNS BIGINT LANGUAGE sql VOLATILE AS $$
  UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1 RETURNING change_id
$$;
-- The number the capture records with a change: the next one for a change
-- made here; for one applied by replication (replicated = 1), which no export
-- ever sends, the current one. Replicated changes thus leave the counter row
-- alone: a large import would otherwise update that one row once per change
-- in one transaction, each update slower than the one before.
CREATE OR REPLACE FUNCTION qm_change_number(replicated INTEGER) RETURNS BIGINT
LANGUAGE plpgsql VOLATILE AS $$
BEGIN
  IF replicated = 1 THEN
    RETURN (SELECT change_id FROM qm_change_counter WHERE counter_id = 1);
  END IF;
  RETURN qm_next_change_id();
END
$$;

-- Client sites a server knows: a description and the client GUID as the
-- 32 hexadecimal digits of its memory layout.
CREATE TABLE IF NOT EXISTS qm_client_guids (
  guid_seq    BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  description VARCHAR(255) NOT NULL DEFAULT '',
  client_guid VARCHAR(32) NOT NULL DEFAULT ''
);

-- One row per correction comparison prepared for a site.
CREATE TABLE IF NOT EXISTS qm_corrections (
  correction_seq BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  emitent_id     INTEGER NOT NULL,
  filial_id      INTEGER NOT NULL,
  prepared_at    TIMESTAMP(6) NOT NULL DEFAULT (now() AT TIME ZONE 'UTC')
);

-- The log entries that the merge window keeps in the database: when (UTC),
-- the level (0 critical, 1 warning, 2 info, 3 debug), the site the entry
-- concerns, where it comes from and what it says.
CREATE TABLE IF NOT EXISTS qm_log (
  log_seq    BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  logged_at  TIMESTAMP(6) NOT NULL,
  log_level  INTEGER NOT NULL CHECK (log_level BETWEEN 0 AND 3),
  emitent_id INTEGER NOT NULL,
  filial_id  INTEGER NOT NULL,
  source     VARCHAR(255) NOT NULL DEFAULT '',
  message    TEXT NOT NULL DEFAULT ''
);
