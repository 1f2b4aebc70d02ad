/*
 * Checks how DagPipelineRunner stores tasks and sorts them into stages, where a task's stage comes
 * directly after the latest stage among its dependencies. Hand-written graphs cover cycles,
 * missing and repeated dependencies and the order of ids within a stage; other tests cover
 * replacing, copying, moving and growth. Random graphs are compared with a plain second
 * implementation. Nearly all results pass through expect_result, which derives the counts and
 * flags from the expected stages, so a test states little more than the stages and whether the
 * graph is valid.
 */
#include "data_etl_engine/pipeline/dag_pipeline_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace data_etl_engine {
namespace {

using Stages = std::vector<std::vector<std::string>>;

// One add_task call as data. Lists of these may repeat an id, in which case the later entry
// replaces the earlier one.
struct TaskSpec {
  std::string id;
  std::vector<std::string> dependencies;
};

// Adds the tasks in list order, so a dependency may be named before its own task exists. The
// description is "desc " plus the id, which the copy test relies on.
DagPipelineRunner make_runner(const std::vector<TaskSpec>& tasks) {
  DagPipelineRunner runner;
  for (const TaskSpec& task : tasks) {
    runner.add_task(task.id, "desc " + task.id, task.dependencies);
  }
  return runner;
}

// Checks every derived field of a result against the stages it should hold.
void expect_result(const DagExecutionResult& result, const Stages& stages,
                   std::uint64_t total_tasks, bool valid, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(result.stages, stages);
  std::uint64_t placed = 0;
  for (const auto& stage : stages) placed += stage.size();
  // The total is passed in because it cannot be derived from the stages: an invalid graph still
  // counts the tasks that were never placed.
  EXPECT_EQ(result.total_tasks, total_tasks);
  EXPECT_EQ(result.stage_count, stages.size());
  EXPECT_EQ(result.tasks_executed, placed);
  EXPECT_EQ(result.is_valid_dag, valid);
  EXPECT_EQ(result.success, valid);
  EXPECT_EQ(result.has_cycle, !valid);
  // Elapsed time varies from run to run, so just its lower bound is checked.
  EXPECT_GE(result.duration_ms, 0.01);
}

// For an invalid graph, `stages` holds the part that can still be placed, not an empty list,
// unless no task is free to start.
struct PlanCase {
  std::string name;
  std::vector<TaskSpec> tasks;
  Stages stages;
  bool valid;
};

// In the case with "late", root is in stage 1, b in 2 and c in 3, so late lands in stage 4
// although it also depends on root. With a and b on a cycle, c and d are still placed, while e
// waits for a forever. Within a stage ids sort by unsigned bytes: the empty id first, then upper
// case, lower case and bytes from 0x80 up. A shorter id sorts before a longer one that starts with
// it, and an embedded NUL counts as an ordinary byte.
TEST(DagPipelineRunner, PlansStagesForEachShapeOfGraph) {
  const std::vector<PlanCase> cases = {
      {"empty runner", {}, {}, true},
      {"sample chain",
       {{"ingest_raw", {}},
        {"dpdp_mask", {"ingest_raw"}},
        {"reconcile_itc", {"dpdp_mask"}},
        {"load_parquet", {"reconcile_itc"}}},
       {{"ingest_raw"}, {"dpdp_mask"}, {"reconcile_itc"}, {"load_parquet"}},
       true},
      {"dependencies in stages 1 and 3 give stage 4",
       {{"late", {"root", "c"}}, {"root", {}}, {"b", {"root"}}, {"c", {"b"}}},
       {{"root"}, {"b"}, {"c"}, {"late"}},
       true},
      {"two-task cycle beside placeable tasks",
       {{"a", {"b"}}, {"b", {"a"}}, {"c", {}}, {"d", {"c"}}, {"e", {"a", "c"}}},
       {{"c"}, {"d"}},
       false},
      {"every task on a cycle",
       {{"x", {"y"}}, {"y", {"z"}}, {"z", {"x"}}, {"self", {"self"}}},
       {},
       false},
      {"missing dependency and what depends on it",
       {{"a", {}}, {"b", {"ghost"}}, {"c", {"b"}}, {"d", {"a"}}},
       {{"a"}, {"d"}},
       false},
      {"duplicated dependency counts twice and is satisfied twice",
       {{"a", {}}, {"b", {"a", "a"}}, {"c", {"b", "a", "b"}}},
       {{"a"}, {"b"}, {"c"}},
       true},
      {"duplicated missing dependency", {{"a", {}}, {"b", {"ghost", "ghost"}}}, {{"a"}}, false},
      {"prefix, letter case and non-ASCII bytes",
       {{"load_parquet", {}},
        {"\xC3\xA9t\xC3\xA9", {}},
        {"load", {}},
        {"alpha", {}},
        {"z", {}},
        {"Zeta", {}},
        {"Alpha", {}},
        {"", {}},
        {"next", {"load", "z"}}},
       {{"", "Alpha", "Zeta", "alpha", "load", "load_parquet", "z", "\xC3\xA9t\xC3\xA9"}, {"next"}},
       true},
      {"long shared prefix, ids equal for eight bytes after it, embedded NUL",
       {{"pipeline_stage_00000001_x", {}},
        {"pipeline_stage_0000000\xFF", {}},
        {std::string("pipeline_stage_00000001\0", 24), {}},
        {"pipeline_stage_00000001", {}},
        {"pipeline_stage_00000001_w", {}},
        {"pipeline_stage_00000000_zz", {}}},
       {{"pipeline_stage_00000000_zz", "pipeline_stage_00000001",
         std::string("pipeline_stage_00000001\0", 24), "pipeline_stage_00000001_w",
         "pipeline_stage_00000001_x", "pipeline_stage_0000000\xFF"}},
       true},
  };
  for (const PlanCase& c : cases) {
    const DagPipelineRunner runner = make_runner(c.tasks);
    // The list size can serve as the task total because no case repeats an id.
    expect_result(runner.execute(), c.stages, c.tasks.size(), c.valid, c.name);
  }
}

TEST(DagPipelineRunner, StageOrderDoesNotDependOnInsertionOrder) {
  std::vector<TaskSpec> tasks = {
      {"load_b", {}}, {"ingest_a", {}}, {"join", {"load_b", "ingest_a"}}, {"index", {}}};
  // next_permutation stops after the last arrangement in sorted order, so starting from the sorted
  // list is what makes the loop visit all 24 orders of the four ids. Both calls must use the same
  // ordering.
  std::sort(tasks.begin(), tasks.end(),
            [](const TaskSpec& a, const TaskSpec& b) { return a.id < b.id; });
  do {
    std::string order;
    for (const auto& t : tasks) order += t.id + " ";
    expect_result(make_runner(tasks).execute(), {{"index", "ingest_a", "load_b"}, {"join"}}, 4,
                  true, "insertion order: " + order);
  } while (std::next_permutation(tasks.begin(), tasks.end(),
                                 [](const TaskSpec& a, const TaskSpec& b) { return a.id < b.id; }));
}

// Each replacement changes the graph. First a loses its dependency on b, which leaves a and b free
// and c after a. Then b waits for c, giving the chain a, c, b. Last, a waits for b again, which
// closes the cycle and leaves no task to start with.
TEST(DagPipelineRunner, ReplacingATaskKeepsTheCountAndUsesTheLastDefinition) {
  DagPipelineRunner runner;
  runner.add_task("a", "first", {"b"});
  runner.add_task("b", "bee", {});
  runner.add_task("c", "sea", {"a"});
  runner.add_task("a", "second", {});
  ASSERT_EQ(runner.task_count(), 3u);
  const DagTask* a = runner.find_task("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->id, "a");
  EXPECT_EQ(a->description, "second");
  EXPECT_TRUE(a->dependencies.empty());
  // Lookup is case-sensitive.
  EXPECT_EQ(runner.find_task("A"), nullptr);
  expect_result(runner.execute(), {{"a", "b"}, {"c"}}, 3, true, "after replacing a");

  runner.add_task("b", "bee again", {"c"});
  expect_result(runner.execute(), {{"a"}, {"c"}, {"b"}}, 3, true, "after replacing b");
  runner.add_task("a", "third", {"b"});
  expect_result(runner.execute(), {}, 3, false, "after closing the cycle a -> b -> c -> a");
}

// Planning must use up no state: the runner is const, and a second run has to give the same
// stages. The graph is a diamond, so d must wait for both b and c.
TEST(DagPipelineRunner, ExecuteLeavesTheRunnerUnchangedAndRepeats) {
  const DagPipelineRunner runner =
      make_runner({{"a", {}}, {"b", {"a"}}, {"c", {"a"}}, {"d", {"b", "c"}}});
  const DagExecutionResult first = runner.execute();
  const DagExecutionResult second = runner.execute();
  EXPECT_EQ(first.stages, second.stages);
  EXPECT_EQ(first.stages, (Stages{{"a"}, {"b", "c"}, {"d"}}));
  EXPECT_EQ(runner.task_count(), 4u);
  ASSERT_NE(runner.find_task("d"), nullptr);
  EXPECT_EQ(runner.find_task("d")->dependencies, (std::vector<std::string>{"b", "c"}));
}

// A copy is a runner of its own: changes to either leave the other as it
// was, a task found in the copy stays where it is while the copy grows, and a
// moved-from runner is empty. An empty runner plans nothing and is valid.
TEST(DagPipelineRunner, CopiesAndMovesAreRunnersOfTheirOwn) {
  const DagPipelineRunner empty;
  EXPECT_EQ(empty.task_count(), 0u);
  EXPECT_EQ(empty.find_task(""), nullptr);
  expect_result(empty.execute(), {}, 0, true, "empty runner");

  DagPipelineRunner original = make_runner({{"a", {}}, {"b", {"a"}}});
  DagPipelineRunner copy = original;
  const DagTask* b_in_copy = copy.find_task("b");
  ASSERT_NE(b_in_copy, nullptr);
  // Different addresses show that the copy owns its tasks and does not share them with the
  // original.
  ASSERT_NE(b_in_copy, original.find_task("b"));
  // The copy grows from 2 to 102 tasks. Chunks hold 16, 32 and 64 tasks, so the growth reaches the
  // third chunk while b stays in the first.
  for (int i = 0; i < 100; ++i) copy.add_task("c" + std::to_string(i), "", {"b"});
  // In the copy a now waits for c0, c0 for b and b for a. The original has no such cycle, so it
  // must stay valid.
  copy.add_task("a", "changed", {"c0"});
  original.add_task("z", "", {});
  EXPECT_EQ(copy.find_task("b"), b_in_copy);
  EXPECT_EQ(original.find_task("a")->description, "desc a");
  EXPECT_EQ(copy.find_task("z"), nullptr);
  expect_result(original.execute(), {{"a", "z"}, {"b"}}, 3, true, "original");
  EXPECT_FALSE(copy.execute().is_valid_dag);

  // Assignment has to replace the copy's whole content, including its cycle and its hundred extra
  // tasks.
  copy = original;
  expect_result(copy.execute(), {{"a", "z"}, {"b"}}, 3, true, "copy-assigned");
  DagPipelineRunner moved = std::move(original);
  expect_result(moved.execute(), {{"a", "z"}, {"b"}}, 3, true, "moved");
  // NOLINTNEXTLINE(bugprone-use-after-move)
  EXPECT_EQ(original.task_count(), 0u);
  expect_result(original.execute(), {}, 0, true, "moved-from");
  // A moved-from runner must accept tasks again, not just report itself empty.
  original.add_task("x", "", {});
  EXPECT_EQ(original.task_count(), 1u);
}

TEST(DagPipelineRunner, ManyTasksStayFindableAsTheRunnerGrows) {
  // A binary tree: task i depends on task (i - 1) / 2, so it sits in stage
  // floor(log2(i + 1)) + 1; 2000 tasks give 11 stages. Ids short and long,
  // around the length up to which the runner keeps an id beside its number.
  struct Naming {
    std::string_view prefix;
    int width;  // digits, zero-padded
  };
  for (const Naming naming : {Naming{"n", 0}, Naming{"t", 10}, Naming{"t", 11},
                              Naming{"a_rather_long_pipeline_task_", 0}}) {
    // Pads the digits with leading zeros up to `width`; a width of 0 adds none. Number 7 becomes
    // "n7" in the first style and an id of 11 or 12 characters in the two padded ones.
    auto name = [&naming](int i) {
      std::string digits = std::to_string(i);
      digits.insert(
          0, static_cast<std::size_t>(std::max(0, naming.width - static_cast<int>(digits.size()))),
          '0');
      return std::string(naming.prefix) + digits;
    };
    const std::string style = name(0);
    DagPipelineRunner runner;
    for (int i = 0; i < 2000; ++i) {
      runner.add_task(
          name(i), "first",
          i == 0 ? std::vector<std::string>{} : std::vector<std::string>{name((i - 1) / 2)});
    }
    // Redefines every seventh task, 286 in all, with the dependencies it already had. The graph
    // and the count stay the same, and just the description tells which definition was kept.
    for (int i = 0; i < 2000; i += 7) {
      runner.add_task(
          name(i), "again",
          i == 0 ? std::vector<std::string>{} : std::vector<std::string>{name((i - 1) / 2)});
    }
    ASSERT_EQ(runner.task_count(), 2000u) << style;
    for (int i = 0; i < 2000; ++i) {
      const DagTask* task = runner.find_task(name(i));
      ASSERT_NE(task, nullptr) << name(i);
      EXPECT_EQ(task->id, name(i));
      EXPECT_EQ(task->description, i % 7 == 0 ? "again" : "first") << name(i);
    }
    // Neither id was added: one is the next number, the other is a real id without its first
    // character.
    EXPECT_EQ(runner.find_task(name(2000)), nullptr) << style;
    EXPECT_EQ(runner.find_task(name(1).substr(1)), nullptr) << style;
    const DagExecutionResult result = runner.execute();
    EXPECT_TRUE(result.is_valid_dag) << style;
    EXPECT_EQ(result.stage_count, 11u) << style;
    EXPECT_EQ(result.tasks_executed, 2000u) << style;
    ASSERT_EQ(result.stages.size(), 11u) << style;
    // Counting from 0, stage k holds the 2^k tasks from number 2^k - 1 on, so stage 2 holds 3 to
    // 6. With single digits, id order and number order agree; in the next stage an unpadded "n10"
    // would sort before "n7".
    EXPECT_EQ(result.stages[1], (std::vector<std::string>{name(1), name(2)})) << style;
    EXPECT_EQ(result.stages[2], (std::vector<std::string>{name(3), name(4), name(5), name(6)}))
        << style;
  }
}

// A literal levelled Kahn's algorithm on hash maps and a queue: the oracle for
// random graphs.
Stages reference_plan(const std::vector<TaskSpec>& tasks) {
  std::unordered_map<std::string, std::vector<std::string>> by_id;
  // Assignment lets the last definition of a repeated id win, as in the runner.
  for (const TaskSpec& t : tasks) by_id[t.id] = t.dependencies;
  std::unordered_map<std::string, std::uint64_t> in_degree;
  std::unordered_map<std::string, std::vector<std::string>> dependents;
  for (const auto& [id, deps] : by_id) {
    // A task without dependencies needs its zero entry here, or it would never enter the queue.
    in_degree.try_emplace(id, 0);
    for (const std::string& d : deps) {
      // A dependency listed twice is recorded twice on both sides, so it is counted twice and
      // later released twice. A missing one gets an entry in `dependents` but none in `in_degree`;
      // it is never queued, and the tasks waiting for it never reach zero.
      dependents[d].push_back(id);
      ++in_degree[id];
    }
  }
  std::deque<std::string> queue;
  for (const auto& [id, degree] : in_degree) {
    if (degree == 0) queue.push_back(id);
  }
  Stages stages;
  while (!queue.empty()) {
    // The size is taken before the loop because tasks released inside it join the same queue but
    // belong to the next stage.
    const std::size_t level = queue.size();
    std::vector<std::string> stage;
    for (std::size_t i = 0; i < level; ++i) {
      // The id is copied out first, since pop_front destroys the element.
      std::string id = queue.front();
      queue.pop_front();
      if (auto it = dependents.find(id); it != dependents.end()) {
        for (const std::string& d : it->second) {
          if (--in_degree[d] == 0) queue.push_back(d);
        }
      }
      stage.push_back(std::move(id));
    }
    // Hash maps give no fixed order, so the stage is sorted to be comparable with the runner's.
    std::stable_sort(stage.begin(), stage.end());
    stages.push_back(std::move(stage));
  }
  return stages;
}

TEST(DagPipelineRunner, MatchesAReferenceLevellingOnRandomGraphs) {
  // The fixed seed makes each run test the same graphs, so a failing round number can be
  // reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    const int n = 1 + static_cast<int>(rng() % 40);
    std::vector<TaskSpec> tasks;
    for (int i = 0; i < n; ++i) {
      // Up to 40 tasks draw from 60 numbers, so repeated ids as well as dependencies on absent
      // tasks occur.
      const unsigned number = static_cast<unsigned>(rng() % 60);
      TaskSpec t{"t" + std::to_string(number), {}};  // repeats replace earlier tasks
      const unsigned deps = rng() % 4;
      // Number 0 has no lower number to pick, and checking for it first also avoids a remainder by
      // zero. The wider draw goes up to 69, and numbers from 60 on never name a task.
      for (unsigned k = 0; k < deps; ++k) {
        // Mostly lower numbers (acyclic); now and then any number, which can
        // close a cycle or name no task.
        const unsigned target = (number > 0 && rng() % 10 != 0)
                                    ? static_cast<unsigned>(rng() % number)
                                    : static_cast<unsigned>(rng() % 70);
        t.dependencies.push_back("t" + std::to_string(target));
      }
      tasks.push_back(std::move(t));
    }
    const Stages expected = reference_plan(tasks);
    const DagExecutionResult result = make_runner(tasks).execute();
    std::uint64_t placed = 0;
    for (const auto& s : expected) placed += s.size();
    // Repeated ids replace each other, so the expected total is the number of distinct ids, not
    // the length of the list.
    std::unordered_map<std::string, int> distinct;
    for (const auto& t : tasks) distinct[t.id] = 1;
    // The graph is valid exactly when the reference places every distinct task; a cycle or a
    // missing dependency leaves some out.
    expect_result(result, expected, distinct.size(), placed >= distinct.size(),
                  "random round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace data_etl_engine
