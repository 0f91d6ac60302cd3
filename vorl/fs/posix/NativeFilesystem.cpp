/*
 * Creates the POSIX-backed Filesystem; with monitoring false, mount() ignores its watch argument.
 */
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace vorl {

ky::Ref<Filesystem> createNativeFilesystem(bool monitoring) { return ky::Ref<Filesystem>(new PosixFilesystem(monitoring)); }

}  // namespace vorl
