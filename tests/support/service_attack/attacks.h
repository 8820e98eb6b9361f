// The attacks on the service that the benchmark of the service under attack
// and the chaos consumer run, each as the body of a process of another user
// (attacker), until that process is killed:
//  1 descriptors whose close blocks: loopback TCP sockets lingering on unread
//    data, handed over with refused messages, again and again;
//  2 clients that never read their control socket: connections that open the
//    camera and close it in a loop, each open handing over its property block;
//  3 half-sent parameter blocks: calls that declare about the user's maximum
//    of held bytes and send a step now and then, never the whole block; a
//    call the service drops or refuses is started again;
//  4 large camera reads: three connections, each with a 1 MiB read of camera
//    memory in flight (another camera than the measuring user's);
//  5 reads against the device's gate: four read-only connections reading
//    64 KiB of the measuring user's camera in a loop;
//  6 camera events to many objects: as many read-only objects of another
//    camera as the user may hold (each one receives every event of the
//    camera), and that camera's test event fired in a loop by a connection
//    that opened it for writing (only the first attacking user gets that
//    access; a second one adds its objects);
//  7 pipes held by a splice: connections that each hand over the read end of
//    a pipe whose lock a thread of the attacker holds (it splices from an
//    idle socket into the pipe), the last 16 of them held at once;
//  8 filled closing lanes: 31 connections, the first handing over a unix
//    socket whose queue holds 252 copies of /dev/null and a TCP socket
//    lingering on unread data (its close holds the user's closing lane), the
//    others 4 copies of /dev/null each; the lingering socket's peer is let
//    go 3 s later, and it starts again.
//  9 busy loops: a process that never sleeps and calls nothing, what any
//    local user may run; it measures what the service's waiting threads do
//    when a processor they use is never given up.
// 10 objects filling the bytes for all clients: interface objects opened on
//    one connection until the service refuses one (each counts against the
//    user's and all clients' bytes), then one more asked for every 100 ms;
//    several users together fill the bound for all clients.
// 11 write opens of the measuring user's camera: eight connections opening it
//    for writing until the service refuses one or 64 each are open (each open
//    hands the client a property block the service exchanges with the
//    camera's), holding them, then one more asked for every 100 ms;
// 12 acquisition writes of another user: a connection holding the other
//    camera for writing that writes, in a loop, what would end or change the
//    acquisition of the client holding that camera's stream (AcquisitionMode
//    := SingleFrame, AcquisitionStop, TLParamsLocked := 0, SI_Control := 0,
//    Width as it is), counting the writes the service refuses; the program
//    that runs it holds the stream.
#pragma once

#include "support/service_process/service_sandbox.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace service_attack {

/// A process of `uid` (and gid) running `body` until it is killed; paused
/// (SIGSTOP) and resumed as a whole.
class attacker {
public:
    attacker(uid_t uid, const std::function<void()>& body);
    ~attacker();
    attacker(const attacker&) = delete;
    attacker& operator=(const attacker&) = delete;
    void pause() const;
    void resume() const;
    /// The units of work the body reported so far (`note_progress`): an
    /// attacker that reports none is no attack, whatever the figures say.
    std::uint64_t progress() const;

private:
    pid_t pid_ = -1;
    std::atomic<std::uint64_t>* progress_ = nullptr; // shared with the process
};

/// Called by an attack's body, in its attacker's process, for each unit of
/// its work done (a message of descriptors sent, a camera opened, a step of
/// a block sent, a read answered: a reader counts its open too, since its
/// first long read may take seconds).
void note_progress();

/// Where the attacks find the service and the cameras.
struct target {
    const service_test::service_sandbox& sandbox;
    std::string socket_path;
    std::string adapter;
    std::string measured_camera; // the measuring user's camera (attack 5 reads it)
    std::string other_camera;    // attack 4 reads it, attack 6 fires its events
    std::uint64_t other_camera_bytes = 0; // readable at usb_camera::u3v::layout::xml_base
};

void lingering_descriptors(const target& where);
void unread_control_socket(const target& where);
void half_sent_blocks(const target& where);
void large_reads_of_another_camera(const target& where);
void reads_against_the_gate(const target& where);
void events_to_many_objects(const target& where);
void pipes_held_by_a_splice(const target& where);
void filled_closing_lanes(const target& where);
void busy_loop(const target& where);
void objects_filling_the_bytes(const target& where);
void write_opens_of_the_camera(const target& where);
void acquisition_writes_of_another_user(const target& where);

} // namespace service_attack
