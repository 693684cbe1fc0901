#pragma once
// Results of the explorer's modal dialogs, as exec() returns them.
inline constexpr int mrYes = 6;
inline constexpr int mrCancel = 2;
