#!/usr/bin/env python3
"""Compares DAG planners on one graph file, in one run.

Usage: dag_compare.py BUILD_BENCH_DIR [GRAPH_FILE [ROUNDS]]
       (defaults: a generated 1,000,000-task, 100-layer graph in /tmp, 5 rounds)

Runs, in interleaved rounds, the engine (dag_plan_file), the flat-array C++
reference (dag_reference_kahn) and networkx (dag_networkx.py with
/usr/bin/python3), each timing only its own planning (file reading excluded).
Each planner runs twice in a row within a round and only the second run
counts: like a warm-up, it lets every planner start from the memory state its
own run leaves behind rather than the one another planner leaves (on a
virtual machine, memory that a large process has just given back can be far
slower to obtain again for a while).
Checks that all three agree on stages and tasks executed, then prints the
median planning time of each (wall clock, and CPU time of the process, which
is steadier on a shared machine) and the two ratios of each:
  networkx / engine   (goal: at least 20)
  engine / reference  (goal: at most 2)
"""
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    fields = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    return fields


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench_dir = sys.argv[1]
    graph = sys.argv[2] if len(sys.argv) > 2 else "/tmp/dag_graph_1e6_100.txt"
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    if not os.path.exists(graph):
        subprocess.run([sys.executable, os.path.join(HERE, "dag_gen_graph.py"), graph,
                        "1000000", "100"], check=True)

    planners = {
        "engine": [os.path.join(bench_dir, "dag_plan_file"), graph],
        "reference": [os.path.join(bench_dir, "dag_reference_kahn"), graph],
        "networkx": ["/usr/bin/python3", os.path.join(HERE, "dag_networkx.py"), graph],
    }
    times = {name: [] for name in planners}
    cpu = {name: [] for name in planners}
    shape = None
    for _ in range(rounds):
        for name, cmd in planners.items():
            run(cmd)  # warm-up, not counted
            fields = run(cmd)
            got = (fields["stages"], fields["tasks_executed"])
            if shape is None:
                shape = got
            elif got != shape:
                sys.exit("%s disagrees: stages/tasks %s vs %s" % (name, got, shape))
            times[name].append(float(fields["planning_ms"]))
            cpu[name].append(float(fields["planning_cpu_ms"]))

    print("graph %s: %s stages, %s tasks executed, %d rounds" % (graph, shape[0], shape[1], rounds))
    for label, series in (("wall", times), ("cpu", cpu)):
        median = {name: statistics.median(t) for name, t in series.items()}
        for name, t in series.items():
            print("%-4s %-10s median %10.1f ms   (runs: %s)" % (
                label, name, median[name], ", ".join("%.1f" % x for x in t)))
        print("%-4s networkx / engine  = %.1f" % (label, median["networkx"] / median["engine"]))
        print("%-4s engine / reference = %.2f" % (label, median["engine"] / median["reference"]))

if __name__ == "__main__":
    main()
