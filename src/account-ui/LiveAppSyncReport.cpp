#include "LiveAppSyncReport.h"
