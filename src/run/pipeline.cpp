// The threaded record loop, in four parts: the slots that carry a record through the loop (and
// the life of a slot, described where Slot is defined), the failure points that rank a stop as
// the single-thread loop would meet it, the record tasks that do the work, and the scheduler
// that hands the tasks out. Tasks of record k:
//   read     genotypes.raw in file order, one record at a time, by the calling thread
//   piece    one piece of the depth draws, once every depth draw before the record is done
//   join     the pieces joined, the chip-2 overrides, where the reads of each part start
//   reads    one part of the loci: reads counted and codes stored
//   write    the codes record, in file order
// Every record goes through one of a few slots, so memory stays the same for any number of
// animals.
#include "run/pipeline.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "records/records.h"
#include "textio/textio.h"

namespace vorlanth {

#ifdef VORLANTH_PLAIN_KERNELS

std::int32_t simulateGenotypeFileThreaded(TextStream& genotypes, TextStream& readCodes,
                                          const MarkerMap& map, const ChipTable& chips,
                                          std::int32_t chipTwoMode, RecordStores& stores,
                                          SimulationStream& uniforms,
                                          const volatile std::sig_atomic_t& interruptSignal,
                                          LoopProgress* progress, int) {
  return simulateGenotypeFile(genotypes, readCodes, map, chips, chipTwoMode, stores, uniforms,
                              interruptSignal, progress);
}

#else

namespace {

// Records in flight: one being read, one drawing its depths, one counting reads, one written.
constexpr std::size_t kSlots = 4;
// What the loop may hold beyond the single-thread loop's stores: further slots and the guessed
// draws of the pieces, within 8 MiB; a larger map gets one further slot and its guessed draws
// (13 bytes a locus on two threads), less than half of what a single-thread run of such a map
// holds itself (its stores, its record buffers and the program).
constexpr std::size_t kExtraBytes = 8u << 20;
// Below these a record is not split: the cost of a part (a jump in the stream, a task) would
// outweigh the work.
constexpr std::size_t kMinPieceLoci = 512;
constexpr std::size_t kMinReadLoci = 512;

// ---------------------------------------------------------------------------------------------
// Slots. Record k lives in slot k mod slotCount from its reading to its writing; the slot's
// stores are reused from record to record. Its life, each step taken under the loop's lock by
// the task named (the scheduler hands out each task once, when the step before it is done):
//   free        record = -1, every flag and count below at 0
//   read        record = k: head, genotypes, mean and error rate filled (task read)
//   planned     the depth draws cut into pieces, in the loop's one DepthPlan (when record k is
//               the next to draw and every draw before it is done)
//   pieces      piecesTaken counts the pieces handed out, piecesDone those drawn (tasks piece)
//   joining     every piece drawn; the join is handed out (task join)
//   joined      depths complete and overridden, the loci cut into readParts parts with where
//               each part's reads start; the next record may draw (task join)
//   reads       readsTaken / readsDone count the parts handed out and counted (tasks reads)
//   writing     every part counted, records before it written; its codes go out (task write)
//   free again  written: resetSlot, and the reader may take the slot for record k + slotCount
struct Slot {
  std::int64_t record = -1;  // the record held, or -1 when free
  GenotypeRecord head;
  float mean = 0.0f;
  float errorRate = 0.0f;
  Store<char> genotypes;
  Store<std::int32_t> depths;
  Store<char> codes;
  bool planned = false;
  std::size_t piecesTaken = 0, piecesDone = 0;
  bool joining = false, joined = false;
  std::uint64_t depthsEnd = 0;  // where the depth draws ended
  // Read part r: loci readBegin[r] + 1 .. readBegin[r + 1], reads from readStart[r] on.
  std::vector<std::size_t> readBegin;
  std::vector<std::uint64_t> readStart;
  std::size_t readParts = 0, readsTaken = 0, readsDone = 0;
  bool writing = false;
};

void resetSlot(Slot& s) {
  s.record = -1;
  s.planned = false;
  s.piecesTaken = s.piecesDone = 0;
  s.joining = s.joined = false;
  s.readParts = s.readsTaken = s.readsDone = 0;
  s.writing = false;
}

// ---------------------------------------------------------------------------------------------
// Failure points. A stop must come out as the single-thread loop would give it: the first in
// that loop's order, with every record before it written and none after. That loop reads record
// k, then draws, counts and writes it, so its failures are ranked by point:
//   readingPoint(k) = 2k       reading record k (a refused record, a read error)
//   writingPoint(k) = 2k + 1   any later step of record k: its plan, pieces, join, reads and
//                              write (memory running out, a write refused)
// The loop keeps the failure of the lowest point; a record whose writing point lies beyond a
// failure is not written, and no record is read beyond one.
constexpr std::int64_t readingPoint(std::int64_t record) { return 2 * record; }
constexpr std::int64_t writingPoint(std::int64_t record) { return 2 * record + 1; }

// ---------------------------------------------------------------------------------------------
// The record tasks: each works on one slot without the lock, and on nothing the scheduler
// changes meanwhile (what it reads of the loop is fixed for the run, or, for the plan, fixed
// until the join that ends it).

// What the tasks share, fixed for the run.
struct LoopInputs {
  TextStream& genotypes;
  TextStream& readCodes;
  const MarkerMap& map;
  const ChipTable& chips;
  std::int32_t chipTwoMode;
  const UniformStream& origin;  // the run's stream where the loop began
  LoopProgress* progress;
  std::size_t threads;
};

// What each thread keeps for itself.
struct Worker {
  UniformStream stream;
  PoissonSampler sampler;
  AlleleReadState alleles;
};

std::size_t lociOf(const MarkerMap& map) {
  return map.lociCount > 0 ? static_cast<std::size_t>(map.lociCount) : 0;
}

std::size_t genotypesOf(const Slot& s) {
  return s.head.genotypeCount > 0 ? static_cast<std::size_t>(s.head.genotypeCount) : 0;
}

// Reads record `record` into the slot; false at the end of the file.
bool readTask(const LoopInputs& in, Slot& s, std::int64_t record) {
  if (!readGenotypeRecord(in.genotypes, in.map, in.chips, s.head, s.genotypes)) return false;
  const auto chip = static_cast<std::size_t>(s.head.chip - 1);
  s.mean = in.chips.readDepth[chip];
  s.errorRate = in.chips.errorRate[chip];
  noteRecordRead(in.progress, in.map, static_cast<std::int32_t>(record + 1), in.genotypes);
  return true;
}

void pieceTask(const LoopInputs& in, DepthPlan& plan, Slot& s, std::size_t piece, Worker& w) {
  drawDepthPiece(plan, piece, std::span<std::int32_t>(s.depths.data(), lociOf(in.map)), w.sampler,
                 w.stream, in.origin);
}

// The pieces joined and the overrides applied; then the loci are cut into parts of about equal
// length, and each part's first read placed by adding up the reads before it. Returns where the
// record's last read ends.
std::uint64_t joinTask(const LoopInputs& in, DepthPlan& plan, Slot& s, Worker& w) {
  const std::size_t loci = lociOf(in.map);
  std::span<std::int32_t> depths(s.depths.data(), loci);
  const std::uint64_t readsFrom = joinDepthPieces(plan, depths, w.sampler, w.stream, in.origin);
  s.depthsEnd = readsFrom;
  applyDepthOverrides(s.head.genotypeCount, in.map, in.chipTwoMode, depths);
  const std::size_t n = genotypesOf(s);
  const std::size_t parts =
      n == 0 ? 0 : std::min(in.threads, std::max<std::size_t>(1, n / kMinReadLoci));
  s.readBegin.resize(parts + 1);
  s.readStart.resize(parts + 1);
  std::uint64_t at = readsFrom;
  for (std::size_t p = 0; p < parts; ++p) {
    const std::size_t begin = n * p / parts, end = n * (p + 1) / parts;
    s.readBegin[p] = begin;
    s.readStart[p] = at;
    // A missing genotype draws no read, whatever its depth.
    for (std::size_t i = begin; i < end; ++i) {
      at += s.genotypes[i] == '5' ? 0 : static_cast<std::uint64_t>(depths[i]);
    }
  }
  s.readBegin[parts] = n;
  s.readStart[parts] = at;
  s.readParts = parts;
  return at;
}

void readsTask(const LoopInputs& in, Slot& s, std::size_t part, Worker& w) {
  const std::size_t loci = lociOf(in.map);
  const std::size_t n = genotypesOf(s);
  seekUniforms(w.stream, in.origin, s.readStart[part]);
  encodeAlleleReadRange(s.head.chip, s.head.genotypeCount, s.errorRate, in.map, in.chipTwoMode,
                        std::span<const char>(s.genotypes.data(), n),
                        std::span<const std::int32_t>(s.depths.data(), loci),
                        std::span<char>(s.codes.data(), 2 * n), s.readBegin[part],
                        s.readBegin[part + 1], w.alleles, w.stream);
}

void writeTask(const LoopInputs& in, const Slot& s) {
  const std::size_t n = genotypesOf(s);
  writeReadCodeRecord(in.readCodes, s.head, std::span<const char>(s.codes.data(), 2 * n));
}

// ---------------------------------------------------------------------------------------------
// The scheduler. One mutex guards the loop's state; a thread takes a task under it, runs it
// without it, and reports back under it.

enum class TaskKind : std::uint8_t { none, read, piece, join, reads, write };

struct Task {
  TaskKind kind = TaskKind::none;
  std::int64_t record = 0;
  std::size_t part = 0;
};

struct Loop {
  explicit Loop(const LoopInputs& in_) : in(in_) {}
  LoopInputs in;

  std::mutex mutex;
  std::condition_variable changed;
  std::array<Slot, kSlots> slots;
  std::size_t slotCount = kSlots;
  DepthPlan plan;  // of the record whose depths are drawn (one at a time)
  std::int64_t recordsRead = 0;
  bool reading = false;
  bool inputDone = false;       // end of file, or a stop while reading
  bool stopAsked = false;       // a stop signal came
  std::int64_t drawing = 0;     // the record whose depth draws are next
  std::uint64_t nextStart = 0;  // where they start
  std::int64_t written = 0;
  std::int64_t running = 0;  // tasks being worked on
  bool finished = false;
  // The first failure in the order the single-thread loop would meet it (see readingPoint).
  std::exception_ptr failure;
  std::int64_t failurePoint = std::numeric_limits<std::int64_t>::max();
  // Uniforms per depth draw of the last record with each mean (by its bits).
  std::vector<std::pair<std::uint32_t, double> > drawCost;

  Slot& slot(std::int64_t record) { return slots[static_cast<std::size_t>(record) % slotCount]; }
  // Whether record k may still be written: no failure at or before its writing.
  bool live(std::int64_t record) const { return failurePoint > writingPoint(record); }
  void fail(std::int64_t point, std::exception_ptr error) {
    if (point < failurePoint) {
      failurePoint = point;
      failure = std::move(error);
    }
  }
  double costOf(float mean) const {
    const auto bits = std::bit_cast<std::uint32_t>(mean);
    for (const auto& [b, cost] : drawCost) {
      if (b == bits) return cost;
    }
    return 0.0;
  }
  void noteCost(float mean, double cost) {
    const auto bits = std::bit_cast<std::uint32_t>(mean);
    for (auto& [b, c] : drawCost) {
      if (b == bits) {
        c = cost;
        return;
      }
    }
    drawCost.emplace_back(bits, cost);
  }
};

// Under the lock: the next task, the loop's critical path first (the depth draws, which wait for
// the record before them), then reading ahead, then writing and counting reads.
Task pickTask(Loop& loop, bool caller) {
  const std::int64_t k = loop.drawing;
  Slot& next = loop.slot(k);
  if (k < loop.recordsRead && next.record == k && loop.live(k) && !next.joined) {
    if (!next.planned) {
      const std::size_t loci = lociOf(loop.in.map);
      std::size_t pieces =
          std::min(loop.in.threads, std::max<std::size_t>(1, loci / kMinPieceLoci));
      try {
        planDepthPieces(loop.plan, next.mean, loop.nextStart, loci, pieces, loop.costOf(next.mean));
        next.planned = true;
      } catch (...) {
        loop.fail(writingPoint(k), std::current_exception());
      }
    }
    if (next.planned && next.piecesTaken < loop.plan.pieceCount) {
      return {TaskKind::piece, k, next.piecesTaken++};
    }
    if (next.planned && next.piecesDone == loop.plan.pieceCount && !next.joining) {
      next.joining = true;
      return {TaskKind::join, k, 0};
    }
  }
  const std::int64_t r = loop.recordsRead;
  if (caller && !loop.reading && !loop.inputDone && !loop.stopAsked &&
      r - loop.written < static_cast<std::int64_t>(loop.slotCount) &&
      loop.failurePoint > readingPoint(r)) {
    loop.reading = true;
    return {TaskKind::read, r, 0};
  }
  const std::int64_t w = loop.written;
  Slot& out = loop.slot(w);
  if (w < loop.drawing && out.record == w && loop.live(w) && !out.writing &&
      out.readsDone == out.readParts) {
    out.writing = true;
    return {TaskKind::write, w, 0};
  }
  for (std::int64_t j = w; j < loop.drawing; ++j) {
    Slot& s = loop.slot(j);
    if (loop.live(j) && s.readsTaken < s.readParts) return {TaskKind::reads, j, s.readsTaken++};
  }
  return {};
}

// Under the lock: the outcome of a task moves its slot (and the loop) on, or records the
// failure at its point.
void reportTask(Loop& loop, const Task& task, Slot& s, std::exception_ptr error, bool got,
                std::uint64_t readsEnd) {
  switch (task.kind) {
    case TaskKind::read:
      loop.reading = false;
      if (error) {
        loop.inputDone = true;
        loop.fail(readingPoint(task.record), error);
      } else if (!got) {
        loop.inputDone = true;
      } else {
        s.record = task.record;
        ++loop.recordsRead;
      }
      break;
    case TaskKind::piece:
      ++s.piecesDone;
      if (error) loop.fail(writingPoint(task.record), error);
      break;
    case TaskKind::join:
      if (error) {
        loop.fail(writingPoint(task.record), error);
        break;
      }
      if (lociOf(loop.in.map) > 0) {
        loop.noteCost(s.mean, static_cast<double>(s.depthsEnd - loop.plan.start) /
                                  static_cast<double>(lociOf(loop.in.map)));
      }
      s.joined = true;
      loop.nextStart = readsEnd;
      ++loop.drawing;
      break;
    case TaskKind::reads:
      ++s.readsDone;
      if (error) loop.fail(writingPoint(task.record), error);
      break;
    case TaskKind::write:
      if (error) {
        loop.fail(writingPoint(task.record), error);
      } else {
        resetSlot(s);
        ++loop.written;
      }
      break;
    case TaskKind::none:
      break;
  }
}

// Runs one task without the lock and reports it under the lock (held on entry and on return).
void runTask(Loop& loop, Worker& w, const Task& task, std::unique_lock<std::mutex>& lock) {
  Slot& s = loop.slot(task.record);
  ++loop.running;
  lock.unlock();
  std::exception_ptr error;
  bool got = false;
  std::uint64_t readsEnd = 0;
  try {
    switch (task.kind) {
      case TaskKind::read:
        got = readTask(loop.in, s, task.record);
        break;
      case TaskKind::piece:
        pieceTask(loop.in, loop.plan, s, task.part, w);
        break;
      case TaskKind::join:
        readsEnd = joinTask(loop.in, loop.plan, s, w);
        break;
      case TaskKind::reads:
        readsTask(loop.in, s, task.part, w);
        break;
      case TaskKind::write:
        writeTask(loop.in, s);
        break;
      case TaskKind::none:
        break;
    }
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  --loop.running;
  reportTask(loop, task, s, error, got, readsEnd);
  loop.changed.notify_all();
}

// A thread's part of the loop: take tasks until the calling thread finds none left and none
// being worked on. The calling thread (`watchSignal`) also reads the records and turns a stop
// signal into the end of reading; the others leave the signals to it.
void work(Loop& loop, Worker& w, const volatile std::sig_atomic_t* watchSignal) {
  std::unique_lock<std::mutex> lock(loop.mutex);
  for (;;) {
    if (loop.finished) return;
    if (watchSignal != nullptr && *watchSignal != 0) loop.stopAsked = true;
    const Task task = pickTask(loop, watchSignal != nullptr);
    if (task.kind != TaskKind::none) {
      runTask(loop, w, task, lock);
      continue;
    }
    // Only the calling thread may read, so only it can tell that nothing is left: with no task
    // for it and none being worked on, no task can become ready any more.
    if (watchSignal != nullptr && loop.running == 0) {
      loop.finished = true;
      loop.changed.notify_all();
      return;
    }
    if (watchSignal != nullptr) {
      loop.changed.wait_for(lock, std::chrono::milliseconds(20));
    } else {
      loop.changed.wait(lock);
    }
  }
}

// Blocks the asynchronous signals in the threads started while it lives, so that a stop signal
// always interrupts the calling thread, the one that looks at it. Signals caused by the thread's
// own doing (faults, a write to a closed pipe, a file grown past its limit) stay as they are.
class SignalsToCaller {
 public:
  SignalsToCaller() {
    sigset_t set;
    sigfillset(&set);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGPIPE, SIGXFSZ}) {
      sigdelset(&set, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsToCaller() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsToCaller(const SignalsToCaller&) = delete;
  SignalsToCaller& operator=(const SignalsToCaller&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace

std::int32_t simulateGenotypeFileThreaded(TextStream& genotypes, TextStream& readCodes,
                                          const MarkerMap& map, const ChipTable& chips,
                                          std::int32_t chipTwoMode, RecordStores& stores,
                                          SimulationStream& uniforms,
                                          const volatile std::sig_atomic_t& interruptSignal,
                                          LoopProgress* progress, int threads) {
  // Slots of genotypes, depths and codes (7 bytes a locus), and the guessed draws of the pieces
  // after the first (a value and an end, 12 bytes a draw).
  const std::size_t loci = lociOf(map);
  const std::size_t pieces = std::min(static_cast<std::size_t>(std::max(threads, 1)),
                                      std::max<std::size_t>(1, loci / kMinPieceLoci));
  const std::size_t guessedBytes = 12 * (loci - loci / pieces);
  const std::size_t budget = std::max(kExtraBytes, 7 * loci + guessedBytes);
  std::size_t slotCount = kSlots;
  while (slotCount > 2 && (slotCount - 1) * 7 * loci + guessedBytes > budget) --slotCount;
  if (threads <= 1) {
    return simulateGenotypeFile(genotypes, readCodes, map, chips, chipTwoMode, stores, uniforms,
                                interruptSignal, progress);
  }
  const UniformStream origin = uniforms;
  Loop loop({genotypes, readCodes, map, chips, chipTwoMode, origin, progress,
             static_cast<std::size_t>(threads)});
  loop.nextStart = uniformsConsumed(origin);
  loop.slotCount = slotCount;
  // The run's own stores serve the first slot.
  loop.slots[0].genotypes = std::move(stores.genotypeBuffer);
  loop.slots[0].codes = std::move(stores.codeBuffer);
  loop.slots[0].depths = std::move(stores.locusDepth);
  for (std::size_t i = 0; i < slotCount; ++i) {
    Slot& s = loop.slots[i];
    if (s.genotypes.size() >= lociOf(map) && s.depths.size() >= lociOf(map) &&
        s.codes.size() >= 2 * lociOf(map)) {
      continue;
    }
    createStore(s.genotypes, map.lociCount);
    createStore(s.depths, map.lociCount);
    createStore(s.codes, 2 * static_cast<std::int64_t>(map.lociCount));
  }
  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  for (Worker& w : workers) w.stream = origin;
  std::vector<std::thread> started;
  {
    SignalsToCaller blocked;
    // A thread the system will not start (a process or memory limit) leaves the loop to the
    // threads already running, down to the calling thread alone: the output is the same.
    try {
      started.reserve(workers.size() - 1);
      for (std::size_t t = 1; t < workers.size(); ++t) {
        started.emplace_back(work, std::ref(loop), std::ref(workers[t]), nullptr);
      }
    } catch (const std::system_error&) {
    }
  }
  work(loop, workers[0], &interruptSignal);
  for (std::thread& t : started) t.join();
  // The run's stream where the single-thread loop would have left it.
  skipUniforms(uniforms, loop.nextStart - uniformsConsumed(uniforms));
  if (loop.failure) std::rethrow_exception(loop.failure);
  return static_cast<std::int32_t>(loop.recordsRead);
}

#endif

}  // namespace vorlanth
