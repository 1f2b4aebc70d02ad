#pragma once

#include <span>
#include <string>

#include "cli.hpp"
#include "data_etl_engine/archive/bitrot_auditor.hpp"
#include "data_etl_engine/cleaner/schema_drift_detector.hpp"
#include "data_etl_engine/logs/syslog_sniffer.hpp"
#include "data_etl_engine/pipeline/cdc_wal_streamer.hpp"
#include "data_etl_engine/pipeline/dag_pipeline_runner.hpp"
#include "data_etl_engine/schema/migration_generator.hpp"
#include "data_etl_engine/storage/storage_bill_compressor.hpp"
#include "data_etl_engine/transform/dbt_model_runner.hpp"

// The subcommands' reports. Each `run_*` prints its banner, builds its sample
// input afresh, runs its engine on the calling thread and prints its report
// lines on standard output; each `print_*` prints the lines after the banner
// for a given result. Nothing is read from or written to disk.
namespace brenquil::reports {

void run_dag();
void print_dag(const data_etl_engine::DagExecutionResult& result);

void run_cdc();
void print_cdc(const data_etl_engine::CdcStreamMetrics& metrics);

void run_dbt();
void print_dbt(const data_etl_engine::DbtRunResult& result);

void run_drift();
void print_drift(const data_etl_engine::DriftReport& report);

void run_compress(const command::Compress& args);
void print_compress(const data_etl_engine::StorageBillReport& report);

void run_syslog();
void print_syslog(const data_etl_engine::SyslogSniffReport& report);

void run_migrate();
void print_migrate(std::span<const data_etl_engine::MigrationStatement> statements);

void run_audit();
void print_audit(const data_etl_engine::ChunkAuditResult& result);

}  // namespace brenquil::reports
