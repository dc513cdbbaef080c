// `tavix-devnode sign`: makes a development signing key when there is none and signs a
// native package archive with it.
#pragma once

#include <string>
#include <vector>

namespace devnode {

/// Runs the subcommand on the arguments after "sign"; returns the exit status.
int run_sign_command(const std::vector<std::string>& arguments);

}  // namespace devnode
