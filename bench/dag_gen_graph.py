#!/usr/bin/env python3
"""Writes a layered random DAG as a graph file for the DAG planning benchmark.

Usage: dag_gen_graph.py OUTPUT [TASKS [LAYERS [SEED]]]
       (defaults: 1,000,000 tasks, 100 layers, seed 13)

One task per line: its id, then its dependency ids, separated by single spaces.
Ids look like "task_000123" (at least six digits) and are assigned in random
order, and the lines are shuffled, so neither the id order nor the line order
follows the layers. Every task outside the first layer depends on one task of
the layer right before it and on one task of any earlier layer (two distinct
dependencies), so the graph plans into exactly LAYERS stages. The output is the
same for the same arguments.
"""
import random
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    tasks = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    layers = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 13
    if tasks < layers or layers < 1:
        sys.exit("need TASKS >= LAYERS >= 1")
    rng = random.Random(seed)
    width = max(6, len(str(tasks - 1)))
    numbers = list(range(tasks))
    rng.shuffle(numbers)
    ids = ["task_%0*d" % (width, k) for k in numbers]
    # Layer l holds the positions [bounds[l], bounds[l + 1]).
    bounds = [tasks * layer // layers for layer in range(layers + 1)]
    lines = []
    for layer in range(layers):
        for pos in range(bounds[layer], bounds[layer + 1]):
            if layer == 0:
                lines.append(ids[pos])
                continue
            near = rng.randrange(bounds[layer - 1], bounds[layer])
            far = rng.randrange(0, bounds[layer])
            while far == near:
                far = rng.randrange(0, bounds[layer])
            lines.append("%s %s %s" % (ids[pos], ids[near], ids[far]))
    rng.shuffle(lines)
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines))
        f.write("\n")


if __name__ == "__main__":
    main()
