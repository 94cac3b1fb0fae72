// The layouts of cells on the machine's stack that the compiler's code, the machine and the tools agree on.
#pragma once

namespace vlt {

// ---- a frame ----
//
// Every frame begins with five linkage cells, at these offsets from its
// base; its parameters and variables follow them.
constexpr int frame_result = 0;   // a function's result, left on top by its return
constexpr int frame_return = 1;   // the return address; 0 in a process's outermost frame, whose return ends it
constexpr int frame_static = 2;   // the static link: the base of the frame of the block one level out
constexpr int frame_dynamic = 3;  // the dynamic link: the base of the caller's frame
constexpr int frame_tab = 4;      // the tab index of the procedure, function or process the frame is for
constexpr int frame_linkage = 5;  // the linkage cells: the offset of the first parameter or variable
// While a frame is only marked (from mrkstk to its call), the dynamic
// link's cell holds the frame's size less one.
constexpr int frame_marked_size = frame_dynamic;

// ---- a select descriptor ----
//
// Above a start mark (-1), a select pushes one descriptor of these cells
// for each open alternative (a replicated one: one for each value). While
// the select waits, the descriptors are its offer records: the first at
// the process's altbase, descsize cells apart.
constexpr int descsize = 6;
constexpr int desc_object = 0;  // the channel or entry; 0 for a timeout
constexpr int desc_value = 1;   // the value sent, the address of a structured value sent or of the variable received into
constexpr int desc_kind = 2;    // what the alternative does (select_kind)
constexpr int desc_size = 3;    // the element size of a channel, the parameter size of an accept, a timeout's delay
constexpr int desc_body = 4;    // the instruction at which the alternative's body begins
constexpr int desc_index = 5;   // the replicator's value, 0 for an alternative that is not replicated

// The kinds of alternative (desc_kind); a timeout has kind 0 and object 0.
// Kinds 4 to 7 are those of 0 to 3 for a channel or entry mapped with
// "at", which the machine treats as accepts.
enum select_kind : int {
  sel_send = 0,        // send a value
  sel_send_block = 1,  // send a structured value, from its address
  sel_receive = 2,     // receive into a variable
  sel_accept = 3,      // accept a call of an entry (and every kind above)
};

// The most offer records one waiting process can have: its descriptors lie
// on the stack of 15000 cells (machine.h), descsize cells each. The bound
// of a walk through the records of a state that may be damaged.
constexpr int offermax = 15000 / descsize;

}  // namespace vlt
