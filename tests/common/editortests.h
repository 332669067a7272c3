// What the editor window's tests share: the helpers of this folder under short names,
// and the button states as those tests write them.
#pragma once

#include "tests/common/controls.h"
#include "tests/common/files.h"
#include "tests/common/modalanswer.h"
#include "tests/common/scripteddialogs.h"

#include <QString>

using kestrane::testing::answerModal;
using kestrane::testing::InputAnswer;
using kestrane::testing::readFile;
using kestrane::testing::ScriptedDialogs;
using kestrane::testing::writeFile;

// Save, Cancel, New Key, New Section as four letters, "1" enabled (buttonStates).
using States = QString;
