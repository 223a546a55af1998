// Placeholder translation unit so the protocol library always has a member.
