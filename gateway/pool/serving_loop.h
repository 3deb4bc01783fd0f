// A serving process's work: one job after another from its channel, each
// run through the library, its output sent on as the script writes it.
#ifndef QUORVEL_POOL_SERVING_LOOP_H
#define QUORVEL_POOL_SERVING_LOOP_H

namespace pool {

class FinishedRuns;
class RunDeadlines;

// Returns when the channel ends or breaks; the process then ends.
void ServeJobs(int channel, RunDeadlines& deadlines, FinishedRuns& runs, int slot);

} // namespace pool

#endif // QUORVEL_POOL_SERVING_LOOP_H
