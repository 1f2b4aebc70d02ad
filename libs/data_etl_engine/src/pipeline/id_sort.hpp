#pragma once

// Orders the tasks of one stage by id, byte-wise (a proper prefix first). The
// ids of a stage often share a long prefix (`task_000123`), so comparing whole
// ids would read the same bytes again and again: each task instead gets the 8
// bytes after the stage's shared prefix as a number, a radix sort orders those
// keys, and whole ids are compared only between equal keys. The order is
// exactly that of comparing the ids.

#include "pipeline/task_chunks.hpp"

namespace data_etl_engine::dag {

class StageSorter {
 public:
  // Sorts `stage` (numbers of tasks in `tasks`, with distinct ids) by id.
  void sort(Array<TaskIndex>& stage, const TaskChunks& tasks);

  // A task with the 8 bytes of its id that follow the stage's shared prefix,
  // read as a big-endian number (missing bytes as 0).
  struct SortKey {
    std::uint64_t key;
    TaskIndex task;
  };

 private:
  // Scratch space, kept from stage to stage.
  Array<SortKey> keys_;
  Array<SortKey> scratch_;
};

}  // namespace data_etl_engine::dag
