"""Names of the codes that travel in a packet's type word and subtype fields."""

REQUEST_NAMES = {
    0: "Unknown", 1: "Get Live Files", 2: "Put Live Files", 3: "Put Data on Archive Device",
    4: "Get Data from Archive Device", 5: "Get Status", 6: "Get Capabilities",
    7: "Get Dir Listing", 8: "To Send Flush Block", 9: "Receive Packet", 10: "General Action",
    11: "Disconnect", 12: "To Test", 13: "Tape Devices", 14: "Send Summary",
    15: "Process Task", 17: "Database", 18: "Get backups", 19: "Get files for backup",
    20: "Get System Info", 21: "Get Running Tasks", 22: "Cancel Task", 23: "Register Client",
    25: "INI function", 26: "Perform", 27: "Get Single File", 28: "Get Statistics",
    30: "Send Single File", 31: "ReqGetDirname", 33: "Kwv request to apply state",
    34: "Kwv request to restore client", 35: "Kwv request to get new backup_no",
    36: "Kwv request to restore exchange", 37: "Kwv request to update DB",
    38: "Kwv request to update status", 39: "Kwv request to create and send tar file",
    40: "Kwv request to replay exchange", 41: "Kwv request to update backup message",
    42: "Request to remote extract single file",
    43: "Kwv request to create differential archive", 44: "Kwv request to register client",
    45: "Advanced remote exec", 46: "Remove device", 47: "Configure device",
    48: "Get ini value", 49: "Set ini value", 50: "Set ini section", 51: "Get Crypt Info",
    52: "Save Crypt Info", 53: "Remove client", 54: "Terminate Process",
    55: "Get Process List", 56: "Submit job from KWV",
    57: "Get Backup Files, instead of remote DB request", 58: "Get file listing from client",
    59: "Get next time schedule", 60: "Remote Update Job Comment", 61: "Remote Get Retention",
    62: "Remote Get Version", 63: "Kwv request to apply SQL",
    64: "Request to get application information",
    65: "Remote request to get application information",
    66: "Request to get Exchange recovery targets",
    67: "Remote request to get Exchange recovery targets",
    68: "Get backup verification information", 69: "Get/set customer configurable value",
    70: "Get/set customer configurable value", 73: "Process XML request",
    74: "Kwv request to launch restore client process", 75: "Kwv request to find kwe name",
    76: "Kwv request to validate device", 77: "Request to get cpu/mem/disk/vols config",
    78: "Remote request to get cpu/mem/disk/vols config",
    79: "Request to get Hyper-v VM incremental support flag",
    80: "Request to get Hyper-v recovery targets",
    81: "Remote request to get Hyper-v recovery targets",
    82: "Request to call a function on a remote system",
}

ACK_NAMES = {0: "Ack Undefined", 1: "Ack Req Approved", 2: "Ack Req Denied", 3: "Ack Delayed"}

INFO_NAMES = {
    0: "Undefined", 1: "Version", 2: "String Record", 3: "Error During Service", 6: "Status",
    7: "Capabilities", 8: "Service Complete", 9: "Keep Alive", 10: "Step Complete",
    11: "Restore Checkpoint", 12: "Size Estimate",
}

GENERAL_ACTION_NAMES = {
    200: "A_NOREWIND", 201: "A_REWIND", 202: "A_ERASE", 203: "A_RETEN", 204: "A_READ_RM",
    205: "A_WRITE_FM", 206: "A_RESET", 207: "A_UNLOAD", 208: "A_LOAD", 209: "A_RETENSION",
    300: "A_REBOOT",
}

_PADDED = 15
REM_FUNC_NAMES = {
    200: "IC_INIT", 201: "IC_TERM", 202: "IC_CLOSE", 203: "IC_OPEN_INDEXED",
    204: "IC_OPEN_VOID", 205: "IC_READ_KEY", 206: "IC_READ_NEXT", 207: "IC_READ_NEXT_KEYTO",
    208: "IC_READ_PREV".ljust(_PADDED), 209: "IC_READ_PREV_KEYTO", 210: "IC_REWRITE",
    211: "IC_WRITE", 212: "IC_DELETE", 213: "IC_START", 214: "IC_UNLOCK", 215: "IC_UPDATE",
    216: "IC_INIT_INDEX".ljust(_PADDED), 217: "IC_TERM_INDEX".ljust(_PADDED),
    218: "IC_ERRMSG".ljust(_PADDED), 219: "IC_ENDIAN".ljust(_PADDED),
    300: "INI_PUT_STRING".ljust(_PADDED), 301: "INI_PUT_INT".ljust(_PADDED),
    302: "INI_GET_STRING".ljust(_PADDED), 303: "INI_GET_INT".ljust(_PADDED),
}

GROUP_NAMES = {"R": "REQUEST", "A": "ACK", "I": "INFO MESSAGE"}

# Info types that the peer acts on by name.
INFO_ERROR = 3
INFO_STRING = 2
INFO_SERVICE_COMPLETE = 8
INFO_KEEP_ALIVE = 9
INFO_STEP_COMPLETE = 10
REQ_FLUSH = 8
REQ_DISCONNECT = 11
ACK_APPROVED = 1
ACK_DENIED = 2


def code_name(code, table):
    return table.get(code, "Value %X is unknown " % code)


def type_name(group, ptype):
    """Name of a packet type within its group."""
    table = {"R": REQUEST_NAMES, "A": ACK_NAMES, "I": INFO_NAMES}.get(group)
    if table is None:
        return "type %d" % ptype
    return code_name(ptype, table)
