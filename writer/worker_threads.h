// The threads a conversion's parallel work may use, and a loop split
// between them.
#pragma once

#include <cstddef>
#include <functional>

namespace tv {

// requested when above 0, else the whole number in the environment variable
// TALVERN_THREADS when it holds one above 0, else the processors this
// process may run on.
unsigned worker_threads(int requested);

// Calls part(begin, end) for consecutive ranges that cover [0, count), on up
// to threads threads at once (the caller's among them), and returns when
// every call has. Ranges hold least items (the last one the rest), and each
// thread takes the next range left when it is done with one. part must not
// throw.
void for_each_part(std::size_t count, unsigned threads, std::size_t least,
                   const std::function<void(std::size_t, std::size_t)>& part);

}  // namespace tv
