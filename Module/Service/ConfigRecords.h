#pragma once
// The request and reply records of the server-configuration protocol (IConfigProto). Plain values, shared
// by the protocol module, its controller and the windows that show the results.
#include "base/CString.h"

// A corporate code to resolve, and the encryption the client accepts for the answer: empty, or "aes".
struct CorpCodeRequest {
    CString corpCode;
    CString encryptType;
};

// What the lookup service knows of a company.
struct CorpDomainInfo {
    int code = -1;     // 0 when the service answered "resp_code" 200 with every field readable; else -1
    int respCode = 0;  // the service's "resp_code"; 0 when no answer, no JSON or no readable "resp_code" came
    CString respMsg;   // the service's "resp_msg", when respCode is not 200
    CString corpCode;
    CString corpName;
    CString innerIp;
    int innerPort = 0;
    CString outerIp;
    int outerPort = 0;
};
