#pragma once

// What the usage says on this system: the build of each system puts its own
// folder on the include path.

namespace kavusers::help_words {

// "/?" is a name here, not a request for the usage.
inline constexpr bool slash_question_asks = false;
// Where the operator finds the whole story.
inline constexpr char manual[] = "man kavusers";

}
