// Whole-process tests of the reports: exact text with and without colours,
// the demonstration, and what happens when standard output fails.

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>

#include "support/process.hpp"

namespace {

using brenquil::testing::ProcessResult;
using brenquil::testing::run_process;
using brenquil::testing::StdoutTarget;

const std::string EXE = BRENQUIL_PIPELINE_EXE;
// run_process passes nothing else on under POSIX, so colour variables in the tester's own shell
// have no effect. Output is plain here because it goes to a pipe.
const std::map<std::string, std::string> PLAIN{};
// Standard output is a pipe in these tests, so colours appear only when forced.
const std::map<std::string, std::string> FORCED{{"CLICOLOR_FORCE", "1"}};

// These are macros so that they merge with neighbouring string literals at compile time. ESC
// already holds the bracket, so what follows is the parameters and the "m".
#define ESC "\x1b["
#define RESET "\x1b[0m"

// Replaces every measured duration or rate with "<N>" after checking that it
// is a fixed-point number not below the engine's floor.
std::string normalise_measurements(const std::string& text) {
  // Group 1 is the label, group 2 the number and group 3 its decimals with the point. A number
  // with a sign, or a word such as "inf", does not match and stays in the text, so the exact
  // comparison that follows fails. Static, so the pattern is compiled once.
  static const std::regex measured(
      R"((Execution Duration: |Execution Speed: |models in |Throughput: )([0-9]+(\.[0-9]+)?))");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), measured);
  // End of the previous match; everything before it is already in the result.
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const std::string label = (*it)[1];
    const double value = std::stod((*it)[2]);
    // The floor depends on the label: 0.01 for a duration, 0.05 for the two timings of compiled
    // models.
    if (label == "Execution Duration: ") {
      EXPECT_GE(value, 0.01) << text;
    }
    if (label == "Execution Speed: " || label == "models in ") {
      EXPECT_GE(value, 0.05) << text;
    }
    if (label != "Throughput: ") {
      // The group includes the point, so "0.42" gives ".42" with length 3. Throughput is exempt
      // because it is printed as a whole number, which SyslogThroughputIsAWholeNumber checks.
      EXPECT_EQ((*it)[3].length(), 3U) << "two decimals: " << text;
    }
    // Copies the text between the matches, then the label and the mark: "Execution Duration: 0.42
    // ms" becomes "Execution Duration: <N> ms".
    out += text.substr(last, static_cast<std::size_t>(it->position()) - last) + label + "<N>";
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  // Without any match, last is still 0 and the text comes back unchanged.
  return out + text.substr(last);
}

// Captures standard output by leaving the target at its default. Tests of a failing standard
// output call run_process directly.
ProcessResult run(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = PLAIN) {
  return run_process(EXE, args, env);
}

// Runs the program twice, first plain and then with forced colours. Timings differ between the two
// runs, so both outputs are normalised before they are compared. The expected texts must therefore
// contain "<N>" wherever a measurement is printed.
void expect_report(const std::vector<std::string>& args, const std::string& plain,
                   const std::string& coloured) {
  // No arguments is a valid case, the bare program, and args[0] would then be out of range.
  const std::string name = args.empty() ? "(none)" : args[0];
  const ProcessResult p = run(args, PLAIN);
  EXPECT_EQ(p.status, 0) << name;
  EXPECT_EQ(p.err, "") << name;
  EXPECT_EQ(normalise_measurements(p.out), plain) << name;
  const ProcessResult c = run(args, FORCED);
  EXPECT_EQ(c.status, 0) << name;
  EXPECT_EQ(normalise_measurements(c.out), coloured) << name;
}

// Removes the colour sequences, leaving what a plain output prints.
std::string without_colours(const std::string& coloured) {
  // Matches sequences that end in "m" and nothing else, so any other control sequence would stay
  // in the text and show up as a difference.
  static const std::regex sequence("\x1b\\[[0-9;]*m");
  return std::regex_replace(coloured, sequence, "");
}

// SHA-256 of the 34-byte sample payload.
const std::string AUDIT_DIGEST = "c3efabd8cdfd0274cfcc82fb15fd4145019ac68b38ce58c350deb584afe1ba97";
// A std::string rather than a literal, because REPORTS joins it with + and two literals cannot be
// added. It must stay above REPORTS: objects in one source file are initialised from top to
// bottom, and the table copies the text when it is built.
const std::string DRIFT_ACTION =
    "CRITICAL ALARM: Halt pipeline ingestion to prevent downstream data corruption. Apply "
    "schema migration.";

// Each report that takes no option, as printed with colours forced.
struct Report {
  // Also used as the last part of the test name, so it must be unique in the table and consist of
  // letters, digits and underscores.
  std::string subcommand;
  std::string coloured;
};

// GoogleTest finds this through the type's namespace and uses it to describe the parameter;
// without it the object would be shown as raw bytes.
void PrintTo(const Report& r, std::ostream* out) { *out << r.subcommand; }

// Kept in the coloured form because the plain form can be derived by removing sequences, but not
// the other way round. The comparison is exact down to the final newline, apart from the
// measurements, which stand as "<N>". A new entry gets its test through INSTANTIATE_TEST_SUITE_P
// without further code.
const Report REPORTS[] = {
    {"dag", ESC "1;96m⚡ [MICRO-AIRFLOW AUTONOMOUS DAG ORCHESTRATOR (RF13)]" RESET "\n"
                "  - DAG Validity: " ESC "32m100% VALID (Acyclic)" RESET "\n"
                "  - Total Execution Stages: 4\n"
                "  - Tasks Executed: " ESC "32m4" RESET "\n"
                "  - Execution Duration: <N> ms\n"
                "    Stage 1: [\"ingest_raw\"]\n"
                "    Stage 2: [\"dpdp_mask\"]\n"
                "    Stage 3: [\"reconcile_itc\"]\n"
                "    Stage 4: [\"load_parquet\"]\n"},
    {"cdc", ESC "1;93m🌊 [POSTGRESQL & MYSQL ZERO-CLOUD CDC STREAMER (RF2)]" RESET "\n"
                "  - Total WAL Mutations: " ESC "32m2" RESET "\n"
                "  - Inserts: 1 | Updates: 1 | Deletes: 0\n"
                "  - High Watermark LSN: " ESC "36m5002" RESET "\n"},
    {"dbt", ESC "1;92m🚀 [ZERO-COPY DBT & DATAFORM LOCAL FAST RUNNER (RF10/FA4)]" RESET "\n"
                "  - Models Compiled: " ESC "32m2" RESET "\n"
                "  - Models Executed: " ESC "32m2" RESET "\n"
                "  - Execution Speed: <N> ms (50x faster than dbt Python)\n"
                "  - Status: " ESC "32mSUCCESS" RESET "\n"},
    {"drift", ESC "1;91m🛡️ [SCHEMA DRIFT & PIPELINE CRASH SENTINEL (RF5)]" RESET "\n"
                  "  - Drift Detected: " ESC "31mYES (ALARM)" RESET "\n"
                  "  - Breaking Change: " ESC "31mTRUE (CRITICAL)" RESET "\n"
                  "  - Missing Columns: [\"phone\"]\n"
                  "  - Type Mutated: [\"credit_limit: Float -> Text\"]\n"
                  "  - Recommended Action: " ESC "33m" +
                  DRIFT_ACTION + RESET "\n"},
    {"migrate",
     ESC "1;94m🗄️ [POSTGRESQL / MYSQL SCHEMA DIFF & MIGRATION GENERATOR (FA13)]" RESET "\n"
         "  [" ESC "33mSAFE" RESET "] " ESC
         "36mALTER TABLE customers ADD COLUMN aadhaar_vault_token VARCHAR(64) NOT NULL DEFAULT "
         "0;" RESET "\n"
         "  [" ESC "33mWARNING_DATA_LOSS" RESET "] " ESC
         "36mALTER TABLE customers DROP COLUMN email;" RESET "\n"},
    {"syslog", ESC "1;95m⚡ [100K LOGS/SEC SYSLOG SNIFFER (FA5/FA8/FA9)]" RESET "\n"
                   "  - Lines Processed: 3\n"
                   "  - Errors Found: " ESC "31m1" RESET "\n"
                   "  - Warnings: " ESC "33m1" RESET "\n"
                   "  - Throughput: <N> lines/sec\n"},
    {"audit", ESC "1;96m🔒 [COLD STORAGE BIT-ROT WATCHER (FC3)]" RESET "\n"
                  "  - Chunk: chunk_001.parquet | Corrupted: " ESC "32mNO (100% Intact)" RESET "\n"
                  "  - Verified Hash: " ESC "36m" +
                  AUDIT_DIGEST + RESET "\n"},
};

// The reference points into REPORTS and stays valid for the whole run. An unknown name throws,
// which GoogleTest reports as a failure of the calling test.
const Report& report(const std::string& subcommand) {
  for (const Report& r : REPORTS) {
    if (r.subcommand == subcommand) return r;
  }
  throw std::out_of_range(subcommand);
}

class ReportText : public ::testing::TestWithParam<Report> {};

// Both expected texts come from one table entry, so a changed report needs one edit.
TEST_P(ReportText, PlainAndColoured) {
  const Report& r = GetParam();
  expect_report({r.subcommand}, without_colours(r.coloured), r.coloured);
}

// Names each case after its subcommand, giving PlainAndColoured/dag instead of PlainAndColoured/0.
INSTANTIATE_TEST_SUITE_P(Reports, ReportText, ::testing::ValuesIn(REPORTS),
                         [](const auto& param_info) { return param_info.param.subcommand; });

// normalise_measurements accepts a throughput with or without decimals, so the missing fraction
// has to be checked here on the raw output.
TEST(Reports, SyslogThroughputIsAWholeNumber) {
  const ProcessResult p = run({"syslog"});
  EXPECT_NE(p.out.find("Throughput: "), std::string::npos);
  // Searches from the label to the end of the output. That works because the throughput is the
  // last line of this report; a dot in any later line would fail the test.
  EXPECT_EQ(p.out.find('.', p.out.find("Throughput: ")), std::string::npos) << "whole number";
}

TEST(Reports, AuditVerifiesTheSampleDigest) {
  const std::string plain = without_colours(report("audit").coloured);
  const std::string label = "  - Verified Hash: ";
  // Everything up to and including the label, so the digest is expected to start at head.size().
  const std::string head = plain.substr(0, plain.find(label) + label.size());
  const ProcessResult p = run({"audit"});
  ASSERT_EQ(p.status, 0);
  // Has to stop the test on failure: a match shows that the output is at least as long as head,
  // and substr below would throw on a shorter one.
  ASSERT_EQ(p.out.substr(0, head.size()), head);
  const std::string hash = p.out.substr(head.size(), 64);
  // 64 hex digits and the newline, so nothing may follow the digest.
  EXPECT_EQ(p.out.size(), head.size() + 65);
  EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{64}"))) << hash;
  EXPECT_EQ(hash, AUDIT_DIGEST);
}

// The figures are passed as text because their rounding is part of what is checked. Nothing in
// this report is measured, so the result can be compared without normalising.
std::string compress_text(const std::string& bucket, const std::string& size,
                          const std::string& compressed, const std::string& pct,
                          const std::string& annual) {
  return "💰 [AWS S3 & R2 STORAGE BILL COMPRESSOR (RF11/FC1)]\n"
         "  - Target Bucket: " +
         bucket + "\n  - Uncompressed Storage: " + size +
         " GB\n  - Parquet Snappy Size: " + compressed +
         " GB\n  - Monthly Bill Slashed By: " + pct + "%\n  - Estimated Annual Dollar Savings: $" +
         annual + " USD\n";
}

// The default figures agree with each other: 18% of 2500 GB is 450 GB, and the 2050 GB saved are
// 82% of 2500. Savings of 565.80 are 0.22632 for each uncompressed GB, a rate the finite rows of
// CompressValues share.
TEST(Reports, CompressDefaultsColoured) {
  expect_report({"compress"},
                compress_text("production-datalake", "2500.0", "450.0", "82.0", "565.80"),
                ESC "1;93m💰 [AWS S3 & R2 STORAGE BILL COMPRESSOR (RF11/FC1)]" RESET
                    "\n"
                    "  - Target Bucket: " ESC "36mproduction-datalake" RESET
                    "\n"
                    "  - Uncompressed Storage: 2500.0 GB\n"
                    "  - Parquet Snappy Size: 450.0 GB\n"
                    "  - Monthly Bill Slashed By: " ESC "32m82.0" RESET
                    "%\n"
                    "  - Estimated Annual Dollar Savings: $565.80 USD\n");
}

// Rounding happens at printing and not before the arithmetic. For 12.34 the report shows 12.3, yet
// the savings are 12.34 * 0.22632 = 2.7928, printed as 2.79; starting from 12.3 would give 2.78.
TEST(Reports, CompressValues) {
  // The double nearest to 1e308, written out digit by digit because large values are printed
  // without an exponent. The row expects 82.0 percent, so the ratio has to be formed before it is
  // scaled: multiplying the 8.2e307 saved by 100 first would overflow to infinity.
  const std::string huge =
      "1000000000000000010979063629440455417404923096773118463368106829031575854049114915371633"
      "2897849468889906124966972117251561159028374314008832830700919814604603127166450293302718"
      "5697489699588559043338384466165001178426897626212945177628091195786707458122783970171784"
      "415105291802893207873272974885715430223118336.0";
  const std::string huge_compressed =
      "1799999999999999999803911437645621634765134443823227573388079687902261122262934423296821"
      "0029232637423335228391286240943875841566654515691501851462816306922211711719782044802861"
      "4249808508173729760471370594734014938515058982639377326399753697295203035732155877861167"
      "78968240433833201813024899629905743039168512.0";
  const std::string huge_annual =
      "2263199999999999904618396559778117246490929719277766486391435446832300172770510992051436"
      "0952548964762776863612487549427513325134075188329821465798113423591908520311823521355111"
      "8956384830768711485236197742981995878711933678512539390183093812656353096557020544161764"
      "48344340006528835366393782918608356936515584.00";
  // Size 0 makes the percentage 0/0, hence NaN, while the savings stay 0.00. An infinite size
  // makes the saved amount infinity minus infinity, so both figures become NaN. The program still
  // exits with 0 for these values.
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"compress", "-b", "logs", "-s", "10"},
       compress_text("logs", "10.0", "1.8", "82.0", "2.26")},
      {{"compress", "--size-gb", "1000"},
       compress_text("production-datalake", "1000.0", "180.0", "82.0", "226.32")},
      {{"compress", "-s", "1"}, compress_text("production-datalake", "1.0", "0.2", "82.0", "0.23")},
      {{"compress", "-s", "3"}, compress_text("production-datalake", "3.0", "0.5", "82.0", "0.68")},
      {{"compress", "-s", "1000000"},
       compress_text("production-datalake", "1000000.0", "180000.0", "82.0", "226320.00")},
      {{"compress", "-s", "12.34"},
       compress_text("production-datalake", "12.3", "2.2", "82.0", "2.79")},
      {{"compress", "--size-gb=-100"},
       compress_text("production-datalake", "-100.0", "-18.0", "82.0", "-22.63")},
      {{"compress", "--size-gb", "0"},
       compress_text("production-datalake", "0.0", "0.0", "NaN", "0.00")},
      {{"compress", "--size-gb", "nan"},
       compress_text("production-datalake", "NaN", "NaN", "NaN", "NaN")},
      {{"compress", "--size-gb", "-nan"},
       compress_text("production-datalake", "NaN", "NaN", "NaN", "NaN")},
      {{"compress", "--size-gb", "inf"},
       compress_text("production-datalake", "inf", "inf", "NaN", "NaN")},
      {{"compress", "--size-gb", "-inf"},
       compress_text("production-datalake", "-inf", "-inf", "NaN", "NaN")},
      {{"compress", "--size-gb", "1e308"},
       compress_text("production-datalake", huge, huge_compressed, "82.0", huge_annual)},
      {{"compress", "-b", "cold bucket \xc3\xa9t\xc3\xa9"},
       compress_text("cold bucket \xc3\xa9t\xc3\xa9", "2500.0", "450.0", "82.0", "565.80")},
  };
  for (const auto& c : cases) {
    const ProcessResult p = run(c.args);
    // The last argument is the value that tells the rows apart, so it is enough to identify a
    // failing one.
    EXPECT_EQ(p.status, 0) << c.args.back();
    EXPECT_EQ(p.out, c.expected) << c.args.back();
  }
}

// Written out in full instead of being derived from the coloured text. The figures follow the same
// rules as the single reports: 1000 GB saves 226.32, and one vector of 384 components takes 384 *
// 2 = 768 bytes.
const std::string DEMO_PLAIN =
    "\n"
    "=========================================================================\n"
    " ⚡ KESTROVA BRENQUIL ETL & CDC PIPELINE ORCHESTRATOR (13-in-1)\n"
    " Zero-Cloud Micro-Airflow, Postgres/MySQL CDC & Storage Bill Shrinker\n"
    "=========================================================================\n"
    "\n"
    "1. [RF13] Micro-Airflow Autonomous DAG Pipeline:\n"
    "   - Stages: 2 | Tasks: 2 | Execution Duration: <N>ms\n"
    "\n"
    "2. [RF2] PostgreSQL/MySQL Zero-Cloud CDC Streamer:\n"
    "   - Ingested: 1 mutations | Inserts: 1\n"
    "\n"
    "3. [RF10/FA4] Zero-Copy dbt & Dataform Runner:\n"
    "   - Compiled: 1 models in <N>ms (Zero Python)\n"
    "\n"
    "4. [RF5] Schema Drift Early Warning Sentinel:\n"
    "   - Breaking Change: true | Missing: [\"pan\"]\n"
    "\n"
    "5. [RF11/FC1] Storage Bill Compressor:\n"
    "   - Bill Reduced: 82.0% | Annual Savings: $226.32 USD\n"
    "\n"
    "6. [FA17/FA19] GIS & AI Vector Embeddings Compressor:\n"
    "   - Vectors: 1 (dim 384) | Size: 768 bytes\n"
    "\n"
    "✅ [VERIFIED] All 13 Pipeline Sub-Engines Operational in Sub-Millisecond Native Core.\n";

TEST(Reports, DemoAndNoSubcommandAreTheSame) {
  // Must have the same length as the rule typed out in DEMO_PLAIN, since both describe the same
  // output line.
  const std::string rule(73, '=');
  // The reset comes before the line break, here and in the headings below, so no colour runs on
  // into the next line.
  const std::string y = ESC "93m" + rule + RESET;
  const std::string coloured =
      "\n" + y +
      "\n" ESC "1;93m ⚡ KESTROVA BRENQUIL ETL & CDC PIPELINE ORCHESTRATOR (13-in-1)" RESET "\n" ESC
      "37m Zero-Cloud Micro-Airflow, Postgres/MySQL CDC & Storage Bill Shrinker" RESET "\n" +
      y +
      "\n\n" ESC "1;96m1. [RF13] Micro-Airflow Autonomous DAG Pipeline:" RESET
      "\n   - Stages: 2 | Tasks: 2 | Execution Duration: <N>ms\n"
      "\n" ESC "1;96m2. [RF2] PostgreSQL/MySQL Zero-Cloud CDC Streamer:" RESET
      "\n   - Ingested: 1 mutations | Inserts: 1\n"
      "\n" ESC "1;96m3. [RF10/FA4] Zero-Copy dbt & Dataform Runner:" RESET
      "\n   - Compiled: 1 models in <N>ms (Zero Python)\n"
      "\n" ESC "1;96m4. [RF5] Schema Drift Early Warning Sentinel:" RESET
      "\n   - Breaking Change: true | Missing: [\"pan\"]\n"
      "\n" ESC "1;96m5. [RF11/FC1] Storage Bill Compressor:" RESET
      "\n   - Bill Reduced: 82.0% | Annual Savings: $226.32 USD\n"
      "\n" ESC "1;96m6. [FA17/FA19] GIS & AI Vector Embeddings Compressor:" RESET
      "\n   - Vectors: 1 (dim 384) | Size: 768 bytes\n"
      "\n" ESC
      "1;92m✅ [VERIFIED] All 13 Pipeline Sub-Engines Operational in Sub-Millisecond Native "
      "Core." RESET "\n";
  // Both calls use the same two expected texts, which is what ties the bare program to the demo
  // subcommand.
  expect_report({"demo"}, DEMO_PLAIN, coloured);
  expect_report({}, DEMO_PLAIN, coloured);
}

TEST(Reports, ColourVariables) {
  // NO_COLOR wins unless forced; CLICOLOR=0 alone keeps a pipe plain.
  EXPECT_EQ(run({"cdc"}, {{"NO_COLOR", "1"}}).out.find('\x1b'), std::string::npos);
  // Looks for the escape byte alone, because the exact text of this report is already compared in
  // ReportText.
  EXPECT_EQ(run({"cdc"}, {{"CLICOLOR", "0"}}).out.find('\x1b'), std::string::npos);
  EXPECT_NE(run({"cdc"}, {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}).out.find('\x1b'),
            std::string::npos);
  // A force value of "0" counts as not forced, so the pipe decides and the output stays plain.
  EXPECT_EQ(run({"cdc"}, {{"CLICOLOR_FORCE", "0"}}).out.find('\x1b'), std::string::npos);
}

TEST(Process, CommandLineErrorsPrintNothingOnStdout) {
  // Subcommands are case-sensitive, so "DAG" is not "dag". A usage error exits with 2, which keeps
  // it apart from the 1 of a failed write. The message is searched for and not compared whole,
  // which leaves room for further text around it.
  const ProcessResult p = run({"DAG"});
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.err.find("error: unrecognized subcommand 'DAG'"), std::string::npos) << p.err;
  const ProcessResult v = run({"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "brenquil-pipeline 1.0.0\n");
  EXPECT_EQ(v.err, "");
}

TEST(Process, FailedStdoutEndsTheProgram) {
  // One line on standard error with the system's text (compared where the
  // tests know it), status 1, whatever was being printed.
  const auto expect_failed_write = [](const ProcessResult& p, StdoutTarget target,
                                      const std::string& what) {
    const std::string prefix = "failed printing to stdout: ";
    // Holds a text where the platform's wording is known; the exact line is then required.
    // Otherwise the other branch checks the shape alone.
    if (const auto text = brenquil::testing::failed_write_text(target)) {
      EXPECT_EQ(p.err, prefix + *text + "\n") << what;
    } else {
      // Some text must follow the prefix, and the first newline must be the last character.
      // Together this means exactly one line.
      EXPECT_TRUE(p.err.starts_with(prefix) && p.err.size() > prefix.size() + 1 &&
                  p.err.find('\n') == p.err.size() - 1)
          << what << ": " << p.err;
    }
    // run_process reports a death by signal as 128 plus its number under POSIX. A program killed
    // by SIGPIPE, signal 13, would show 141 here and not 1.
    EXPECT_EQ(p.status, 1) << what << ": a non-zero status, not a signal";
  };
  // Capture is left out because writes to it succeed.
  for (const StdoutTarget target : {StdoutTarget::ClosedPipe, StdoutTarget::DevFull}) {
    // Windows has no counterpart to the full device, so that target is skipped there; run_process
    // would throw for it.
    if (!brenquil::testing::stdout_target_available(target)) continue;
    for (const char* sub : {"dag", "demo"}) {
      expect_failed_write(run_process(EXE, {sub}, PLAIN, target), target, sub);
    }
    expect_failed_write(run_process(EXE, {"--help"}, PLAIN, target), target, "--help");
  }
}

}  // namespace
