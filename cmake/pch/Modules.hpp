// Precompiled for the module libraries: the platform's common headers and
// the UI toolkit most screens and models include.
#pragma once

#include "pch/Platform.hpp"

#include "core/Bundle.hpp"
#include "core/Data.hpp"
#include "core/Date.hpp"
#include "core/Json.hpp"
#include "core/URL.hpp"
#include "core/UUID.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/RunLoop.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "gfx/Image.hpp"
#include "ui/Resources.hpp"
#include "ui/View.hpp"
#include "ui/ViewController.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
