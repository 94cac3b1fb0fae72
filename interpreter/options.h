// vlt2int's command line: its options and exit statuses, the one table its help is written from.
#pragma once

#include "common/options.h"

namespace vlt {

// What each option of vlt2int does (option_spec::id).
enum int_option { opt_once, opt_trace, opt_unfair, opt_delay, opt_quiet, opt_help, opt_version };

// vlt2int's options, in the order of its help, and its exit statuses.
const option_table& vlt2int_options();

}  // namespace vlt
