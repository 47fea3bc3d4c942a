#pragma once

// What the usage says on this system: the build of each system puts its own
// folder on the include path.

namespace kavusers::help_words {

// "/?" asks for the usage too, as it does of the system's own commands.
inline constexpr bool slash_question_asks = true;
// Where the operator finds the whole story.
inline constexpr char manual[] = "kavusers.txt";

}
