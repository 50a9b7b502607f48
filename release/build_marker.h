// A resource of Tandrel.auf that says how it was built, for TandrelWrap.exe, which reads it from
// the file without running the plug-in: three 16-bit words, the layout version, the instance
// count and the identity kind.
#pragma once

#define TANDREL_MARKER_TYPE "TANDREL"
#define TANDREL_MARKER_NAME "BUILD"
#define TANDREL_MARKER_LAYOUT 1
// The copies must carry the texts the build was made for, or those of the body it loaded.
#define TANDREL_IDENTITY_FIXED 0
#define TANDREL_IDENTITY_OF_BODY 1
// The instance count of a plug-in that counts the copies laid out beside it when it starts (the
// plug-in for any filter); any other count (2 to 8) is fixed by the build.
#define TANDREL_COUNT_FROM_COPIES 0
