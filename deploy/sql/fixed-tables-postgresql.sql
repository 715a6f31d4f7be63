-- The tables the importer's fixed steps write: the report lines made from
-- the report tables, the summary, and the rates, limits and tariffs. Their
-- statements are fixed texts of the program (src/jobs/import_texts.h).
CREATE TABLE IF NOT EXISTS qm_report_lines (
  report_table VARCHAR(31) NOT NULL,
  emitent_id NUMERIC(10) NOT NULL,
  filial_id NUMERIC(10) NOT NULL,
  line_code VARCHAR(40) NOT NULL,
  line_date TIMESTAMP NULL,
  line_name VARCHAR(200) NULL,
  amount NUMERIC(38,2) NULL,
  quantity NUMERIC(38) NULL,
  reference VARCHAR(8192) NULL,
  PRIMARY KEY (report_table, emitent_id, filial_id, line_code)
);
CREATE TABLE IF NOT EXISTS qm_summary (
  code VARCHAR(40) NOT NULL,
  emitent_id NUMERIC(10) NOT NULL,
  filial_id NUMERIC(10) NOT NULL,
  summary_date TIMESTAMP NULL,
  account_no NUMERIC(20) NULL,
  item_count NUMERIC(18) NULL,
  closed NUMERIC(1) NOT NULL,
  total NUMERIC(38,2) NULL,
  PRIMARY KEY (code, emitent_id, filial_id)
);
CREATE TABLE IF NOT EXISTS qm_rates (
  currency VARCHAR(3) NOT NULL,
  base_currency VARCHAR(3) NOT NULL,
  scale NUMERIC(10) NULL,
  rate NUMERIC(38,10) NULL,
  spread NUMERIC(38,10) NULL,
  valid_from TIMESTAMP NOT NULL,
  valid_to TIMESTAMP NULL,
  published_on TIMESTAMP NULL,
  PRIMARY KEY (currency, base_currency, valid_from)
);
CREATE TABLE IF NOT EXISTS qm_limits (
  limit_id NUMERIC(18) NOT NULL PRIMARY KEY,
  emitent_id NUMERIC(10) NOT NULL,
  filial_id NUMERIC(10) NOT NULL,
  limit_kind NUMERIC(10) NOT NULL,
  day_limit NUMERIC(38,2) NOT NULL,
  month_limit NUMERIC(38,2) NOT NULL,
  year_limit NUMERIC(38,2) NOT NULL,
  single_limit NUMERIC(38,2) NOT NULL,
  used_day NUMERIC(38,2) NOT NULL,
  used_month NUMERIC(38,2) NOT NULL,
  used_year NUMERIC(38,2) NOT NULL
);
CREATE TABLE IF NOT EXISTS qm_tariffs (
  tariff_code VARCHAR(20) NOT NULL,
  tariff_name VARCHAR(200) NULL,
  valid_from TIMESTAMP NULL,
  emitent_id NUMERIC(10) NOT NULL,
  filial_id NUMERIC(10) NOT NULL,
  tariff_kind NUMERIC(10) NOT NULL,
  fee_01 NUMERIC(38,4), fee_02 NUMERIC(38,4), fee_03 NUMERIC(38,4), fee_04 NUMERIC(38,4),
  fee_05 NUMERIC(38,4), fee_06 NUMERIC(38,4), fee_07 NUMERIC(38,4), fee_08 NUMERIC(38,4),
  fee_09 NUMERIC(38,4), fee_10 NUMERIC(38,4), fee_11 NUMERIC(38,4), fee_12 NUMERIC(38,4),
  fee_13 NUMERIC(38,4), fee_14 NUMERIC(38,4), fee_15 NUMERIC(38,4), fee_16 NUMERIC(38,4),
  fee_17 NUMERIC(38,4), fee_18 NUMERIC(38,4), fee_19 NUMERIC(38,4), fee_20 NUMERIC(38,4),
  PRIMARY KEY (tariff_code, emitent_id, filial_id)
);
