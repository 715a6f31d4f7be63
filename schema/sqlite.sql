-- Database side of a Quillomar site on SQLite.
--
-- `quillomar db init` installs it; running it again changes nothing that is
-- already there. The site's own numbers and version texts are recorded by
-- `db init` in qm_site. Date-times are kept as ISO texts in UTC
-- ("YYYY-MM-DD HH:MM:SS[.ffffff]").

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
  registry_seq     INTEGER PRIMARY KEY AUTOINCREMENT,
  export_id        VARCHAR(64) NOT NULL UNIQUE,
  change_id        BIGINT NOT NULL,
  emitent_id       INTEGER NOT NULL,
  filial_id        INTEGER NOT NULL,
  export_type      INTEGER NOT NULL,
  status           INTEGER NOT NULL,
  export_date      DATETIME NOT NULL,
  prev_export_id   VARCHAR(255) NOT NULL DEFAULT '',
  filter_date_from DATETIME NOT NULL,
  filter_date_to   DATETIME NOT NULL,
  gmt_bias         INTEGER  -- minutes, UTC = local time + bias; null: the reader's current bias
);
CREATE INDEX IF NOT EXISTS qm_export_registry_site ON qm_export_registry (emitent_id, filial_id, status);

-- Incoming registry: the exports received from the peer and applied.
CREATE TABLE IF NOT EXISTS qm_received_registry (
  registry_seq     INTEGER PRIMARY KEY AUTOINCREMENT,
  export_id        VARCHAR(64) NOT NULL UNIQUE,
  change_id        BIGINT NOT NULL,
  emitent_id       INTEGER NOT NULL,
  filial_id        INTEGER NOT NULL,
  export_type      INTEGER NOT NULL,
  status           INTEGER NOT NULL,
  export_date      DATETIME NOT NULL,
  prev_export_id   VARCHAR(255) NOT NULL DEFAULT '',
  filter_date_from DATETIME NOT NULL,
  filter_date_to   DATETIME NOT NULL,
  gmt_bias         INTEGER
);
CREATE INDEX IF NOT EXISTS qm_received_registry_site ON qm_received_registry (emitent_id, filial_id, status);

-- Every export identity ever issued (32 upper-case hexadecimal digits); the
-- key makes a repeated one fail instead of being handed out twice.
CREATE TABLE IF NOT EXISTS qm_export_ids (
  export_id VARCHAR(32) PRIMARY KEY CHECK (length(export_id) = 32),
  issued_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- The change-number source. Capture triggers advance it with
--   UPDATE qm_change_counter SET change_id = change_id + 1 WHERE counter_id = 1;
-- and read the new value back from it. SQLite lets one writer at a time
-- hold the database until it commits, so numbers follow commit order and an
-- export's bound (the committed value) never passes over a change that is
-- committed later.
CREATE TABLE IF NOT EXISTS qm_change_counter (
  counter_id INTEGER PRIMARY KEY CHECK (counter_id = 1),
  change_id  INTEGER NOT NULL
);
INSERT INTO qm_change_counter (counter_id, change_id) VALUES (1, 0) ON CONFLICT (counter_id) DO NOTHING;

-- Whether the changes being made come from replication: the importer sets
-- replicating to 1 inside its transaction and back to 0 before it commits
-- (one writer at a time, so no other change sees the mark). Capture triggers
-- copy it into the change log's QM_ROW_FLAG.
CREATE TABLE IF NOT EXISTS qm_replication_marker (
  marker_id   INTEGER PRIMARY KEY CHECK (marker_id = 1),
  replicating INTEGER NOT NULL CHECK (replicating IN (0, 1))
);
INSERT INTO qm_replication_marker (marker_id, replicating) VALUES (1, 0) ON CONFLICT (marker_id) DO NOTHING;

-- Client sites a server knows: a description and the client GUID as the
-- 32 hexadecimal digits of its memory layout.
CREATE TABLE IF NOT EXISTS qm_client_guids (
  guid_seq    INTEGER PRIMARY KEY AUTOINCREMENT,
  description VARCHAR(255) NOT NULL DEFAULT '',
  client_guid VARCHAR(32) NOT NULL DEFAULT ''
);

-- One row per correction comparison prepared for a site.
CREATE TABLE IF NOT EXISTS qm_corrections (
  correction_seq INTEGER PRIMARY KEY AUTOINCREMENT,
  emitent_id     INTEGER NOT NULL,
  filial_id      INTEGER NOT NULL,
  prepared_at    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- The log entries that the merge window keeps in the database: when (UTC),
-- the level (0 critical, 1 warning, 2 info, 3 debug), the site the entry
-- concerns, where it comes from and what it says.
CREATE TABLE IF NOT EXISTS qm_log (
  log_seq    INTEGER PRIMARY KEY AUTOINCREMENT,
  logged_at  DATETIME NOT NULL,
  log_level  INTEGER NOT NULL CHECK (log_level BETWEEN 0 AND 3),
  emitent_id INTEGER NOT NULL,
  filial_id  INTEGER NOT NULL,
  source     VARCHAR(255) NOT NULL DEFAULT '',
  message    TEXT NOT NULL DEFAULT ''
);
