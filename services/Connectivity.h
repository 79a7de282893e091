#pragma once

// True when the operating system reports that the workstation has an internet connection; no request is
// made. When the platform cannot tell, the answer is true (the exchange that follows reports its own
// failure). ZORVIK_ASSUME_ONLINE=1 / =0 in the environment forces the answer (tests).
bool IsConnectedToInternet();
