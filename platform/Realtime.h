#pragma once
// Real-time scheduling from the desktop's RealtimeKit service (org.freedesktop.RealtimeKit1
// on the system bus), for a thread that may not raise itself.
//
// Threads: the calling thread is the one raised; the call blocks it for up to a few D-Bus
// round trips (2 s time-out each) and is meant for a worker at its start.
// Side effect: to be granted real time the process's RLIMIT_RTTIME is lowered to the most
// the service allows (microseconds of CPU a real-time thread may run without blocking); a
// raised thread must block now and then within that limit or the kernel ends the process.

namespace sonavik {

// Asks for SCHED_RR at `priority` (1-99, lowered to the service's maximum), else for the
// service's highest nice level. True when either was granted; false without the service.
bool RequestRealtimeKitScheduling(int priority);

}  // namespace sonavik
