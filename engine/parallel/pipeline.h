// The chunk pipeline under the parallel writer and the parallel reader: units
// of work filled in order on the job's thread, worked on by worker threads
// of the process's pool (pool.h) side by side, and emitted in order on the
// job's thread again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "engine_protocol.h"

namespace engine {

// A buffer that a slot keeps from unit to unit: it grows to the largest size
// a unit asked of it and is never shrunk, so a job allocates its buffers once.
struct Buffer {
    unsigned char* data = nullptr;
    size_t size = 0;    // capacity
    size_t length = 0;  // bytes in use
    // Makes room for at least n bytes; false without memory.
    bool reserve(size_t n);
};

// What a stage keeps of a unit besides its buffers, of a type of the
// stage's own (unitof()).
struct UnitRecord {
    virtual ~UnitRecord() = default;
};

// One unit in flight: what the stage's fill puts in, what its work leaves.
struct Slot {
    Buffer in;
    Buffer out;
    uint64_t number = 0;  // units are numbered from 0 in their order
    bool ok = false;      // the work succeeded
    int state = 0;        // the pipeline's, under its lock
    std::unique_ptr<UnitRecord> record;  // the stage's, kept with the slot from unit to unit
};

// The stage's record of type R in slot s, made the first time it is asked
// for (a stage asks for one type only); null without memory.
template <class R>
R* unitof(Slot& s) {
    if (!s.record) s.record.reset(new (std::nothrow) R());
    return static_cast<R*>(s.record.get());
}

// What a fill did with its slot.
enum class Fill {
    Unit,    // the slot holds a unit, and more may follow
    Last,    // the slot holds the last unit
    None,    // nothing more: the slot holds no unit
    Failed,  // the stage has to stop; it knows why
};

// A stage: the job thread's fill and emit, the workers' work.
class Stage {
public:
    virtual ~Stage() = default;
    // The job thread, or the pipeline's reader thread for a stage that fills
    // aside (below): fills the slot with the next unit.
    virtual Fill fill(Slot& slot) = 0;
    // The job thread: takes the oldest unit once it is worked, in order; last
    // says that no unit follows it. False stops the pipeline.
    virtual bool emit(Slot& slot, bool last) = 0;
    // A worker's own state (for example a compressor), made on the worker's
    // thread as it joins the pipeline and ended there as it leaves (a pool
    // thread may leave for another pipeline between units and come back
    // later with a new one); null when it cannot be had, and then every unit
    // that worker takes is marked failed (ok false) for emit to meet. The job
    // thread makes one too when it works units itself.
    virtual void* begin() = 0;
    virtual void end(void* worker) = 0;
    // A worker, or the job thread with its own state: does the unit's work;
    // true when it succeeded.
    virtual bool work(void* worker, Slot& slot) = 0;
    // The rest of a unit's work, after work succeeded: done by the worker
    // right after, unless the job thread is waiting in emit with time to
    // spare (pipeline.cpp says when); then the job thread does it before it
    // emits the unit, and the worker goes on to the next one. worker is the
    // worker's own state, or null on the job thread (which passes its own
    // state when it worked the unit itself). True when it succeeded.
    virtual bool finish(void* worker, Slot& slot) { return true; }
    // Whether fill may run on a thread of its own while the job thread
    // emits (pipeline.cpp says when it does): the fills still come one at a
    // time and in order, and fill and emit then share nothing but the slots
    // the pipeline hands from one to the other. False unless the stage says
    // so: its fill and emit then run on the job thread, one after the other.
    virtual bool fillsaside() const { return false; }
    // The job thread, once it has emitted the last unit it will (the stage's
    // end, a stop or a failed fill), before it waits for the workers to
    // leave: a stage whose work may wait for what its emits give lets those
    // waits go.
    virtual void halt() {}
    // Counting (pipelinestats below): set before the first fill when the
    // pipeline counts, else null. A stage may add its own figures to it from
    // its fill and emit.
    kelp::PipelineStats* tally = nullptr;
};

enum class Ran {
    Done,      // every unit filled was emitted
    Stopped,   // a fill or an emit stopped it
    NoThread,  // no worker was left to the pipeline and the job thread's
               // own state (begin) could not be had
};

// Units in flight for each worker: the job thread fills up to this many
// ahead for each worker it has (and itself), and the ring has this many slots
// for each worker asked for. Units are emitted in order, so a worker whose
// unit is done while the oldest is still being worked on needs further units
// to take: units cost up to a few times one another (random bytes compress
// quickly, text slowly), and with two for each worker the workers at all
// processors waited a fifth of their time for one; with four, a few percent.
constexpr size_t UNITS_AHEAD = 4;

// Runs stage over a ring of UNITS_AHEAD slots for each of up to threads
// workers of the pool, asked for only as units find no free worker (a small
// job costs one) and as far as the pipeline's share of the pool goes: the
// pool has one thread per processor for every pipeline of the process, so a
// count above that, or above the share while other pipelines run, gives
// fewer workers. When it has none the job thread works the units itself. A
// pipeline with a small share fills only as far ahead as its workers use,
// and so takes only that many of its slots' buffers. Every worker has left
// the pipeline and ended, and every buffer is freed, before it returns.
Ran runpipeline(Stage& stage, int32_t threads);

// "pipelinestats" (engine_protocol.h): counting on or off for the pipelines
// that start from now on, and the last counted pipeline's figures into out.
int32_t pipelinestats(kelp::PipelineStats* out, bool on);

// Seconds on the counting clock, for a stage's own figures.
double tallyclock();

} // namespace engine
