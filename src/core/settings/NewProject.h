#pragma once
// The one rule that turns a folder into a project, used by every add: the add-project form and the
// dashboard's inline form, the first-run wizard, a folder handed to the panel, and the developer
// command's registration. Each add names its project by one of the two name rules below (the port
// and the record are the same for all). Plain functions over a copy of the settings; the port rules may bind a
// probe socket for a moment, so call them off any thread that must not wait on a socket (they
// never block beyond that).

#include <optional>
#include <string>
#include <string_view>

#include "core/model/Project.h"
#include "core/settings/AppSettings.h"

namespace vq {

// A folder's last path component as a project name: "_" and spaces become "-", then lower case
// ("My_Cool Project" gives "my-cool-project").
std::string projectNameFromFolder(std::string_view folderName);

// - its name, when none is given: the folder's last path component (trailing slashes aside)
//   through projectNameFromFolder (the add-project forms, the panel, the developer command);
std::string projectNameForFolder(std::string_view path);
// - or the folder's last path component (trailing slashes aside) unchanged: the first-run
//   wizard's first project reads exactly as the folder the user picked there ("My_Cool Project").
std::string projectNameAsFolder(std::string_view path);
// - its port: the one the folder had when it was last registered, unless an enabled project holds
//   it now; else the path's derived port when no enabled project uses it; else the first port of the
//   range that no enabled project uses and that can be bound now; nothing when there is none;
std::optional<int> portForNewProject(const AppSettings& settings, const std::string& path);
// - the record: a new id and collection, enabled and marked running, the built-in exclude
//   patterns, never indexed. Nothing when no port is free.
std::optional<Project> newProjectForFolder(const AppSettings& settings, const std::string& path,
                                           const std::string& name);

}  // namespace vq
