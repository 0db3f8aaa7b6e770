// The text-record layer: every byte the program reads or writes passes through here.
//
// Files are streams identified by unit numbers (9, 10, 20, 21, 30, 60; the console is -1).
// A record is one line: a line feed ends it, one carriage return directly before the line feed
// is dropped on input, the last line of a file is a record even without a line feed, and an
// input line may hold up to kMaxLineLength bytes (output records have no limit). Readers validate
// nothing beyond the syntax of their items; every failure throws a RunStop that travels to the
// entry point (run_stop.h).
//
// One header per concern, all included here: run_stop.h (the stop and its diagnostics, with the
// table in diagnostics.h), process.h (descriptors, processors, tasks, stop signals), streams.h,
// replacement.h (files written whole, the directory lock), free_format.h, fixed_field.h,
// console.h and split.h (the line splitter). A file may include just the ones it uses.
#pragma once

#include "textio/console.h"
#include "textio/fixed_field.h"
#include "textio/free_format.h"
#include "textio/process.h"
#include "textio/replacement.h"
#include "textio/run_stop.h"
#include "textio/split.h"
#include "textio/streams.h"
