/*
 * Builds a built-in pipeline of four tasks, runs it and prints the result. run_dag registers all
 * tasks before the single execute call, and print_dag shows the validity, the totals and the tasks
 * of each stage.
 */
#include "console/format.hpp"
#include "console/printer.hpp"
#include "console/style.hpp"
#include "reports/reports.hpp"

namespace brenquil::reports {

using console::Color;

void run_dag() {
  console::print_line("{}", console::paint("⚡ [MICRO-AIRFLOW AUTONOMOUS DAG ORCHESTRATOR (RF13)]",
                                           Color::BrightCyan, true));
  data_etl_engine::DagPipelineRunner runner;
  // Each later task names the one before it, so the four form a single chain.
  runner.add_task("ingest_raw", "Read S3/R2 files", {});
  runner.add_task("dpdp_mask", "Mask Customer Aadhaar/PAN", {"ingest_raw"});
  runner.add_task("reconcile_itc", "3-Way GST 2B ITC Match", {"dpdp_mask"});
  runner.add_task("load_parquet", "Write Snappy Parquet Chunk", {"reconcile_itc"});
  print_dag(runner.execute());
}

void print_dag(const data_etl_engine::DagExecutionResult& result) {
  // Only this line depends on the validity; the totals below are printed for a cyclic graph too.
  console::print_line("  - DAG Validity: {}", result.is_valid_dag
                                                  ? console::green("100% VALID (Acyclic)")
                                                  : console::red("CYCLE DETECTED"));
  console::print_line("  - Total Execution Stages: {}", result.stage_count);
  console::print_line("  - Tasks Executed: {}",
                      console::green(std::to_string(result.tasks_executed)));
  console::print_line("  - Execution Duration: {} ms", console::fixed(result.duration_ms, 2));
  // Stages are numbered from 1 for the reader, and an empty list prints no stage line.
  for (std::size_t i = 0; i < result.stages.size(); ++i) {
    console::print_line("    Stage {}: {}", i + 1, console::debug_list(result.stages[i]));
  }
}

}  // namespace brenquil::reports
