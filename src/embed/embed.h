// The core as the programs that link its code see it (the dovra command,
// the Python package): one message into an Output under Settings, the
// formats beyond the library's, the waiting collections, and the platform
// calls a command line program needs. They include this header alone.
#ifndef DOVRA_EMBED_H
#define DOVRA_EMBED_H

#include "dovra/dovra.h"
#include "collect/waiting.h"
#include "core/context.h"
#include "core/output.h"
#include "formats/formats.h"
#include "platform/command.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "platform/workers.h"
#include "util/line_tests.h"

#endif
