#pragma once

class Connection;
class ExchangeLog;
struct ServingSettings;

// Serves the requests of `connection` one after another until it closes:
// each request is read into a fresh value, routed, answered and logged.
// Whatever happens, the connection is closed on return.
void Converse(Connection& connection, const ServingSettings& settings, const ExchangeLog& log);
