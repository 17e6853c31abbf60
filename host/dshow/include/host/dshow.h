// All the declarations of the filter graph family at once.
#pragma once

#include <host/amvideo.h>
#include <host/control.h>
#include <host/evcode.h>
#include <host/strmif.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>
