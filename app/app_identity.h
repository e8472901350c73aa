// Who the program is: the names its per-user settings are stored under, and
// the caption of its window and message boxes. Defined here and nowhere else.
#pragma once

namespace kestro {

inline constexpr char kOrganisationName[] = "Veltrax - SELWA";
inline constexpr char kApplicationName[] = "Kestro";

}  // namespace kestro
