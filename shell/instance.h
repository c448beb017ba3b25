// One Bexlor per user: a lock file in the user's runtime directory.
#pragma once

// Takes the lock; false when another instance holds it. The lock lasts until the process ends.
bool Acquire_Instance_Lock();
