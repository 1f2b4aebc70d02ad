#!/usr/bin/env python3
"""Plans a DAG graph file with networkx for comparison with dag_plan_file.

Usage: dag_networkx.py GRAPH_FILE

Reads and splits the file first (not timed), then times building the DiGraph
(every id a node, an edge from each dependency to its task) and listing
topological_generations with each generation sorted. Prints the same fields as
dag_plan_file. Every id must name a task (the generator guarantees it).
"""
import sys
import time

import networkx as nx


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        rows = [line.split(" ") for line in f.read().split("\n") if line]

    cpu_start = time.process_time()
    start = time.perf_counter()
    graph = nx.DiGraph()
    graph.add_nodes_from(row[0] for row in rows)
    graph.add_edges_from((dep, row[0]) for row in rows for dep in row[1:])
    stages = [sorted(generation) for generation in nx.topological_generations(graph)]
    elapsed_ms = (time.perf_counter() - start) * 1000.0
    cpu_ms = (time.process_time() - cpu_start) * 1000.0

    placed = sum(len(stage) for stage in stages)
    print("tasks %d" % graph.number_of_nodes())
    print("stages %d" % len(stages))
    print("tasks_executed %d" % placed)
    print("valid true")
    print("planning_ms %.3f" % elapsed_ms)
    print("planning_cpu_ms %.3f" % cpu_ms)


if __name__ == "__main__":
    main()
