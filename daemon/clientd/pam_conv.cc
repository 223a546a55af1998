// The PAM conversation of remote execution.
#include "daemon/clientd/pam_conv.h"

#include <cstdlib>
#include <cstring>

#include "runtime/logger.h"

// Answers PAM prompts from credentials stored beforehand. PamPrepareReply keeps heap copies in
// reply and g_user, PamConversation hands PAM a fresh copy for each prompt, and PamForgetReply
// wipes the stored ones. Preparation has to come first, because a conversation is refused while
// reply is null.
struct pam_conv conv = {PamConversation, nullptr};
struct pam_response* reply = nullptr;

namespace {

char* g_user = nullptr;  // the prepared user name (heap), for visible prompts

// Overwrites a heap text with zeros and frees it.
void WipeFree(char* text) {
  if (text == nullptr) return;
  // A plain memset just before free could be optimized away; explicit_bzero is not.
  explicit_bzero(text, strlen(text));
  free(text);
}

// Frees a response array under construction, wiping its texts.
void FreeResponses(struct pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) WipeFree(responses[i].resp);
  free(responses);
}

}  // namespace

int PamConversation(int num_msg, const struct pam_message** msg, struct pam_response** resp,
                    void*) {
  if (num_msg <= 0 || num_msg > PAM_MAX_NUM_MSG || msg == nullptr || resp == nullptr ||
      reply == nullptr || reply->resp == nullptr) {
    log_printf(1, "PamConversation: refused a conversation of %d messages\n", num_msg);
    return PAM_CONV_ERR;
  }
  // Zeroed memory leaves resp null for messages that need no answer, which WipeFree accepts.
  auto* responses =
      static_cast<struct pam_response*>(calloc(static_cast<size_t>(num_msg), sizeof(struct pam_response)));
  if (responses == nullptr) {
    log_printf(0, "PamConversation: out of memory\n");
    return PAM_CONV_ERR;
  }
  for (int i = 0; i < num_msg; ++i) {
    const struct pam_message* m = msg[i];
    const char* answer = nullptr;
    switch (m == nullptr ? -1 : m->msg_style) {
      // The prompt's text is not examined: every hidden prompt gets the password.
      case PAM_PROMPT_ECHO_OFF: answer = reply->resp; break;
      case PAM_PROMPT_ECHO_ON: answer = g_user != nullptr ? g_user : ""; break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        log_printf(3, "PamConversation: %s\n", m->msg != nullptr ? m->msg : "");
        continue;
      default:
        log_printf(1, "PamConversation: message style %d not understood\n",
                   m == nullptr ? -1 : m->msg_style);
        // Entry i is still unfilled, so a failure at the third message (i = 2) wipes entries 0 and
        // 1.
        FreeResponses(responses, i);
        return PAM_CONV_ERR;
    }
    // PAM's side frees the answers, so it must get its own copy, and reply stays usable for
    // further prompts.
    responses[i].resp = strdup(answer);
    if (responses[i].resp == nullptr) {
      log_printf(0, "PamConversation: out of memory\n");
      FreeResponses(responses, i);
      return PAM_CONV_ERR;
    }
  }
  *resp = responses;
  return PAM_SUCCESS;
}

int PamPrepareReply(const char* user, const char* password) {
  // Dropping the old credentials first means a failed preparation leaves none behind.
  PamForgetReply();
  auto* prepared = static_cast<struct pam_response*>(calloc(1, sizeof(struct pam_response)));
  char* pass = strdup(password != nullptr ? password : "");
  char* name = strdup(user != nullptr ? user : "");
  if (prepared == nullptr || pass == nullptr || name == nullptr) {
    free(prepared);
    WipeFree(pass);
    WipeFree(name);
    return -1;
  }
  prepared->resp = pass;
  prepared->resp_retcode = 0;
  reply = prepared;
  g_user = name;
  return 0;
}

void PamForgetReply(void) {
  if (reply != nullptr) {
    WipeFree(reply->resp);
    free(reply);
    reply = nullptr;
  }
  WipeFree(g_user);
  g_user = nullptr;
}
