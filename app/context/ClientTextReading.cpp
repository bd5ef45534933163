#include "app/context/ClientTextReading.h"

#include "core/wire/TextClient.h"

namespace brevanto {

ClientTextReading* clientTextReader(TextClient* client) {
  return dynamic_cast<ClientTextReading*>(client);
}

}  // namespace brevanto
