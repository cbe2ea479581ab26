// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zin {

// Makes the C library's allocator give every block of 128 KiB or more a mapping of its
// own, returned to the system as soon as it is freed, for the life of the process.
//
// By default glibc starts there but raises that size each time such a block is freed,
// up to 32 MiB: after the first large temporary (the parse of a long recording's track,
// a key frame's packet) the pictures, packets and growing index tables come from the
// heap instead, where the holes they leave are kept. A process that records or exports
// for half an hour then grows with its history rather than with what it holds.
// Called first thing in main, before any thread starts; does nothing where another
// allocator is in place (the sanitizers'). The two command-line tools call it; the app
// does not yet: with it the editor's cold seeks took 100 ms instead of 60. Each seek
// flushes the H.264 decoder, which lets go of its picture pools; the pictures it then
// takes are new mappings whose pages must all be faulted in again, where the heap would
// have handed back memory already in place. Giving the decoder pictures from a pool of
// our own that outlives the flush would let the app take this too.
void keepLargeBlocksMapped();

// Asks the kernel to back this process (and what it starts) with ordinary 4 KiB pages
// only, even where a library asks for 2 MiB ones: x264 does for each of its buffers of
// 2 MiB or more, and the last huge page of every plane is then resident in full, used
// or not, and the kernel's background collapsing of small pages into huge ones makes
// a long recording's memory step up minutes into it. Measured on a 1080 x 1920 export:
// 252 MB instead of 258 at the same time; over a 30-minute recording the recorder held
// 222 to 225 MB where it held 237 to 248 MB. Called first thing in main by the app and the two
// command-line tools (the editor's preview bench gives the same figures either way);
// harmless where the kernel has no huge pages.
void declineHugePages();

} // namespace zin
