// Compile check only: UserNotifications, declared from Apple's documentation.
#pragma once
#include "../../decls/user_notifications.h"
