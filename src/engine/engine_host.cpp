/*
 * Gives the engine's shared window pointer its single definition.
 */
#include "engine_host.h"

// Starting null makes the deblurring's Host() throw EKorviError until a host is assigned.
TEngineHost *MainForm = nullptr;
