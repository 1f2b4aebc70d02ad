/*
 * Turns the parsed command into one call by visiting its variant; only the compress report
 * receives the command's arguments.
 */
#include "dispatch.hpp"

#include "demo.hpp"
#include "reports/reports.hpp"

namespace brenquil {
namespace {

// Joins the lambdas' call operators into one overload set for std::visit. There is no catch-all,
// so a new command type without its own lambda fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

void dispatch(const Cli& cli) {
  if (!cli.command) {
    run_demo();
    return;
  }
  std::visit(Overloaded{
                 [](const command::Demo&) { run_demo(); },
                 [](const command::Dag&) { reports::run_dag(); },
                 [](const command::Cdc&) { reports::run_cdc(); },
                 [](const command::Dbt&) { reports::run_dbt(); },
                 [](const command::Drift&) { reports::run_drift(); },
                 [](const command::Compress& args) { reports::run_compress(args); },
                 [](const command::Syslog&) { reports::run_syslog(); },
                 [](const command::Migrate&) { reports::run_migrate(); },
                 [](const command::Audit&) { reports::run_audit(); },
             },
             *cli.command);
}

}  // namespace brenquil
