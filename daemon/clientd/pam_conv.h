// The PAM conversation of remote execution: the exported conversation record
// `conv` (callback PamConversation, no application data) and the prepared
// response `reply` that holds the password for the conversation to hand on.
//
// PAM frees every response array a conversation returns, and each text in
// it, so the callback never hands `reply` itself back: it builds a new array
// for each call from the prepared password (and user name).
//
// Process-wide, single-threaded, one PAM transaction at a time.
#pragma once

#include <security/pam_appl.h>

// {PamConversation, NULL}: passed to pam_start.
extern struct pam_conv conv;
// The prepared response: NULL, or one entry whose resp is the password
// (resp_retcode 0). Owned here; set by PamPrepareReply, wiped and freed by
// PamForgetReply.
extern struct pam_response* reply;

// The conversation callback. For each of the num_msg messages: a hidden
// prompt (PAM_PROMPT_ECHO_OFF) gets a copy of the prepared password, a
// visible prompt (PAM_PROMPT_ECHO_ON) a copy of the prepared user name, an
// information or error text no response. Stores a new calloc'd array in
// *resp (PAM frees it and its texts) and returns PAM_SUCCESS; PAM_CONV_ERR
// with *resp untouched for a bad count, an unknown message style, no prepared
// response, or when memory runs out.
int PamConversation(int num_msg, const struct pam_message** msg, struct pam_response** resp,
                    void* appdata_ptr);

// Prepares `reply` (and the user name) for the next transaction, replacing
// and wiping a previous one. Copies both texts. 0, or -1 when memory runs out
// (nothing prepared).
int PamPrepareReply(const char* user, const char* password);
// Overwrites the prepared password and user name with zeros and frees them;
// `reply` becomes NULL. Harmless when nothing is prepared.
void PamForgetReply(void);
