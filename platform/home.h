// The user's home directory: $HOME when it is an absolute path, else the home of the user's
// account. Looking the account up may ask a directory server (NSS over LDAP or NIS) that does not
// answer, so it runs once on a worker within the bound (faults::Bound()); until it has answered
// the home is unknown.
#pragma once

#include <string>

namespace platform {

// The home directory, or empty when it is not known.
std::string UserHome();

// For tests: forgets the account's home found so far, so that the next look asks again.
void ForgetAccountHome();

}  // namespace platform
