#pragma once

#include "DeployTemplate.h"

#include <QString>

// The colour and the symbol of a template that has no logo picture.

// A hue in [0, 1) that depends only on the id's UTF-8 bytes, so a template keeps its colour
// across runs and views; 43/360 for an empty id.
double templateHue(const QString& templateId);

// The symbol name ("globe", "gamecontroller.fill" …) for the template: a fixed one for the
// well-known ids, else the first keyword found in its name, tagline and description, else
// "shippingbox.fill".
QString templateIcon(const DeployTemplate& deployTemplate);
