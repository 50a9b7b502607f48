// The sample body's name and information texts: the body shows them, and the plug-in's build
// derives from them the identity it expects of every body copy.
#pragma once

#define BODY_FILTER_NAME "Korvane"
#define BODY_FILTER_INFORMATION "Korvane temporal smoother version 1.00"
