#pragma once

namespace veskly {

// Hands the settings pages the program's own drive row, drive settings page and sync switches
// (the drive and sync layers build them; the settings pages only know the seams). Called once at
// start-up.
void registerProgramSettingsPanes();

} // namespace veskly
