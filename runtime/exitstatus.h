// The texts of the ExitStatus codes: the exit status of an archiver run or of
// a job request.
#pragma once

// The text of an ExitStatus code ("Undecided? (<code>)" for a code without
// one) copied into out (size bytes, cut to size - 1 characters). 0; -1 when
// out is NULL or size < 1.
int BkupExitText(int code, char* out, int size);
