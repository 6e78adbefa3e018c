// Compile check only: Cocoa is Foundation and AppKit.
#pragma once
#include <Foundation/Foundation.h>
#include <AppKit/AppKit.h>
