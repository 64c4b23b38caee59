// Version of the server-framework layer.
namespace Talon {
const char* LayerVersion() { return "1.0.0"; }
}
