// Symbolic links that publish a simulated module's port under a fixed name,
// as /dev/serial/by-id does for a real one.
#pragma once

#include <string>

namespace kestro {

// Points the symbolic link `link` at `target`. A link that is absent appears
// in one step with its target. One that is present is replaced in one step: the
// new link is made under a hidden temporary name beside it and renamed over it,
// so a reader of the folder sees the old link or the new one, never neither.
// Anything at `link` that is not a symbolic link is left alone. False with the
// reason in `error` when nothing was published.
bool PublishLink(const std::string& link, const std::string& target, std::string& error);

// Removes `link` if it is a symbolic link; anything else there is left alone.
void RemoveLink(const std::string& link);

// Makes the folder `path` and any missing folder above it. False with the
// reason in `error` unless the folder is there afterwards.
bool MakeFolders(const std::string& path, std::string& error);

}  // namespace kestro
