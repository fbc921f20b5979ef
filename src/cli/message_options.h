#pragma once

// The message options live in the model, shared with the HTTP API.
#include "model/message_options.h"
