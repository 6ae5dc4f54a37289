/* A Modbus RTU slave made of libmodbus, for testing the agent against a peer we did not write.
 * Usage: libmodbus_rtu_slave DEVICE ADDRESS
 * Serves coils, discrete inputs, holding and input registers 0..0x1FF; input register i holds
 * 0x4000 + i, holding register i holds 0x8000 + i. libmodbus leaves Read Exception Status
 * (0x07) unserved: that one reply is built here and framed by libmodbus (status 0x5A).
 * Prints "ready" once it serves; ends on SIGTERM or when the line goes away. */
#include <modbus/modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DEVICE ADDRESS\n", argv[0]);
        return 2;
    }
    const int address = atoi(argv[2]);
    modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, address) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "libmodbus_rtu_slave: %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* map = modbus_mapping_new(0x200, 0x200, 0x200, 0x200);
    if (!map) {
        fprintf(stderr, "libmodbus_rtu_slave: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (int i = 0; i < 0x200; ++i) {
        map->tab_input_registers[i] = (uint16_t)(0x4000 + i);
        map->tab_registers[i] = (uint16_t)(0x8000 + i);
        map->tab_bits[i] = (uint8_t)(i % 3 == 0);
        map->tab_input_bits[i] = (uint8_t)(i % 5 == 0);
    }
    printf("ready\n");
    fflush(stdout);

    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int n = modbus_receive(ctx, query);
        if (n > 0 && query[0] == address && query[1] == 0x07) {
            const uint8_t status[] = {(uint8_t)address, 0x07, 0x5A};
            modbus_send_raw_request(ctx, status, sizeof status);
        } else if (n > 0) {
            modbus_reply(ctx, query, n, map);
        } else if (n < 0 && errno != EMBBADCRC && errno != EMBBADDATA && errno != EMBMDATA &&
                   errno != ETIMEDOUT && errno != EINTR) {
            fprintf(stderr, "libmodbus_rtu_slave: %s\n", modbus_strerror(errno));
            break;
        }
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 1;
}
