// Video services of the host platform: AVI files and streams, editable streams and frame
// readers (avifile.h). The codec manager, clipboard transfer, saving and DrawDib join here.
#pragma once

#include <host/aviclipboard.h>
#include <host/avifile.h>
#include <host/avisave.h>
#include <host/drawdib.h>
#include <host/vcm.h>
