#include "devserver/services/AIRemoteConfig.hpp"

namespace devserver {

// The entries refer to one another by id, so renaming one means changing several places. Each
// collection "id" under "all_paths_config" has a top-level array named after it plus
// "_selections": "swap_eras" goes with "swap_eras_selections", which holds its two prompts. A
// deeplink that names a "collection" pairs it with the "path" that lists it, as "aiMix" does with
// "mix_duo". "animate_diff_selections" shares the ending but belongs to no collection id and is an
// object with its own styles. Top-level values differ in type: objects, arrays and, for
// "isVPNCheckEnabled", a plain boolean.
std::string aiRemoteConfigEntries() {
    // The raw literal lets the JSON keep its quotes unescaped and ends only at the closing
    // parenthesis followed by json and a quote. Everything between is data, so a C++ comment put
    // inside would become part of the text and break strict JSON parsing. The text starts and ends
    // with a newline, which JSON allows as whitespace. Pictures and clips are bare file names,
    // with the folder in the "baseUrl" of their section, which ends in a slash: "swap.jpg" appears
    // in both the feed and the promotions, but under two different folders.
    return R"json(
{
  "animate_diff_selections": {
    "baseUrl": "${server}/content/feed/motion/",
    "m_styles": [
      {
        "id": "m_wave",
        "title": "Ocean Wave",
        "skins": [
          "porcelain skin",
          "caucasian skin",
          "moderate brown skin",
          "black skin"
        ],
        "sample": "m_wave.jpg",
        "sample_video": "m_wave.mp4"
      },
      {
        "id": "m_neon",
        "title": "Neon Night",
        "skins": [
          "caucasian skin",
          "moderate brown skin"
        ],
        "sample": "m_neon.jpg",
        "sample_video": "m_neon.mp4"
      }
    ],
    "f_styles": [
      {
        "id": "f_bloom",
        "title": "Spring Bloom",
        "skins": [
          "porcelain skin",
          "caucasian skin",
          "moderate brown skin",
          "black skin"
        ],
        "sample": "f_bloom.jpg",
        "sample_video": "f_bloom.mp4"
      },
      {
        "id": "f_snow",
        "title": "First Snow",
        "skins": [
          "porcelain skin",
          "black skin"
        ],
        "sample": "f_snow.jpg",
        "sample_video": "f_snow.mp4"
      }
    ]
  },
  "all_paths_config": {
    "baseUrl": "${server}/ai/content/paths/",
    "paths": [
      {
        "name": "aiAvatar",
        "collections": [
          {
            "id": "ai_avatar",
            "title": "Portraits",
            "tag_text": "#PictoraAvatar",
            "output_image_count": 40,
            "process_time": 30,
            "people": [
              "female"
            ],
            "result_group": "none"
          },
          {
            "id": "studio_classics",
            "title": "Studio Classics",
            "tag_text": "#PictoraStudio",
            "output_image_count": 24,
            "process_time": 25,
            "people": [
              "male"
            ],
            "result_group": "grouped"
          }
        ]
      },
      {
        "name": "faceSwapRoop",
        "collections": [
          {
            "id": "swap_eras",
            "title": "Through the Eras",
            "tag_text": "#PictoraSwap",
            "output_image_count": 12,
            "process_time": 5,
            "people": [
              "female"
            ]
          }
        ]
      },
      {
        "name": "aiMix",
        "collections": [
          {
            "id": "mix_duo",
            "title": "Duo Portrait",
            "tag_text": "#PictoraMix",
            "output_image_count": 8,
            "process_time": 10,
            "people": [
              "female",
              "male"
            ],
            "result_group": "none"
          },
          {
            "id": "my_future_baby",
            "title": "Future Baby",
            "tag_text": "#PictoraFutureBaby",
            "output_image_count": 2,
            "process_time": 10,
            "people": [
              "female",
              "male"
            ],
            "result_group": "none"
          },
          {
            "id": "mix_stickers",
            "title": "Sticker Pack",
            "tag_text": "#PictoraStickers",
            "output_image_count": 4,
            "process_time": 5,
            "people": [
              "female"
            ],
            "result_group": "none"
          }
        ]
      },
      {
        "name": "aiMixVideo",
        "collections": [
          {
            "id": "mix_future_baby",
            "title": "Future Baby Clip",
            "tag_text": "#PictoraMixVideo",
            "output_image_count": 1,
            "process_time": 8,
            "people": [
              "female",
              "male"
            ]
          },
          {
            "id": "aging",
            "title": "Through the Years",
            "tag_text": "#PictoraAging",
            "output_image_count": 1,
            "process_time": 8,
            "people": [
              "female"
            ]
          }
        ]
      },
      {
        "name": "animateDiff",
        "collections": [
          {
            "id": "motion_styles",
            "title": "Motion Styles",
            "tag_text": "#PictoraMotion",
            "output_image_count": 4,
            "process_time": 15,
            "people": [
              "female"
            ]
          }
        ]
      },
      {
        "name": "flux",
        "collections": [
          {
            "id": "flux_dream",
            "title": "Dreamscape",
            "tag_text": "#PictoraDream",
            "output_image_count": 16,
            "process_time": 20,
            "people": [
              "male"
            ],
            "result_group": "none"
          }
        ]
      }
    ]
  },
  "feed_items_v3": {
    "baseUrl": "${server}/ai/content/feed/",
    "features": [
      {
        "id": "featured_avatar",
        "title": "AI Portraits",
        "item": {
          "deeplink": {
            "path": "aiAvatar",
            "op": "createNew",
            "collection": "ai_avatar"
          },
          "sample": "avatar.jpg",
          "isNew": true,
          "name": "Portraits"
        }
      }
    ],
    "sections": [
      {
        "type": "horizontal",
        "id": "edit",
        "title": "Edit with AI",
        "items": [
          {
            "deeplink": {
              "path": "aiEffect",
              "op": "createNew"
            },
            "sample": "effect.jpg",
            "isNew": false,
            "name": "AI Effects"
          },
          {
            "deeplink": {
              "path": "faceIllusion",
              "op": "createNew"
            },
            "sample": "illusion.jpg",
            "isNew": false,
            "name": "Illusions"
          }
        ]
      },
      {
        "type": "grid",
        "id": "create",
        "title": "Create",
        "items": [
          {
            "deeplink": {
              "path": "faceSwapRoop",
              "op": "createNew",
              "collection": "swap_eras"
            },
            "sample": "swap.jpg",
            "isNew": false,
            "name": "Eras"
          },
          {
            "deeplink": {
              "path": "aiMix",
              "op": "createNew",
              "collection": "mix_duo"
            },
            "sample": "mix.jpg",
            "isNew": false,
            "name": "Duo"
          },
          {
            "deeplink": {
              "path": "animateDiff",
              "op": "createNew",
              "collection": "motion_styles"
            },
            "sample": "motion.jpg",
            "isNew": false,
            "name": "Motion"
          }
        ]
      }
    ]
  },
  "test_feed_items": {
    "baseUrl": "${server}/ai/content/feed/",
    "sections": [
      {
        "type": "horizontal",
        "id": "test",
        "title": "Test items",
        "items": [
          {
            "deeplink": {
              "path": "flux",
              "op": "createNew",
              "collection": "flux_dream"
            },
            "sample": "flux.jpg",
            "isNew": true,
            "name": "Dreamscape"
          }
        ]
      }
    ]
  },
  "export_promotion": {
    "baseUrl": "${server}/ai/content/promotion/",
    "aiAvatar": [
      {
        "deeplink": {
          "path": "faceSwapRoop",
          "op": "createNew",
          "collection": "swap_eras"
        },
        "sample": "swap.jpg",
        "isNew": false,
        "name": "Try face swap"
      },
      {
        "deeplink": {
          "path": "aiMix",
          "op": "createNew",
          "collection": "mix_duo"
        },
        "sample": "mix.jpg",
        "isNew": false,
        "name": "Try duo portraits"
      }
    ],
    "faceSwap": [
      {
        "deeplink": {
          "path": "aiAvatar",
          "op": "createNew",
          "collection": "ai_avatar"
        },
        "sample": "avatar.jpg",
        "isNew": false,
        "name": "Try AI portraits"
      }
    ],
    "aiMix": [
      {
        "deeplink": {
          "path": "aiAvatar",
          "op": "createNew",
          "collection": "ai_avatar"
        },
        "sample": "avatar.jpg",
        "isNew": false,
        "name": "Try AI portraits"
      }
    ],
    "flux": [
      {
        "deeplink": {
          "path": "aiAvatar",
          "op": "createNew",
          "collection": "studio_classics"
        },
        "sample": "studio.jpg",
        "isNew": false,
        "name": "Try studio classics"
      }
    ]
  },
  "ai_effects_items": {
    "baseUrl": "${server}/ai/content/effects/",
    "effects": [
      {
        "id": "cartoon",
        "thumbnail": "cartoon.jpg",
        "variants": [
          {
            "id": "cartoon_soft",
            "name": "Soft"
          }
        ],
        "name": "Cartoon"
      },
      {
        "id": "pencil",
        "thumbnail": "pencil.jpg",
        "variants": [
          {
            "id": "pencil_grey",
            "name": "Grey"
          }
        ],
        "name": "Pencil"
      },
      {
        "id": "oil",
        "thumbnail": "oil.jpg",
        "variants": [
          {
            "id": "oil_warm",
            "name": "Warm"
          }
        ],
        "name": "Oil Paint"
      }
    ]
  },
  "custom_prompt_config": {
    "visible": true,
    "effect_id": "custom_prompt",
    "variant_id": "custom_prompt_default"
  },
  "isVPNCheckEnabled": false,
  "ai_avatar_selections": [
    {
      "prompt_id": "ai_avatar_cartoon_female",
      "title": "Cartoon",
      "gender": "female",
      "output_image_count": 3
    },
    {
      "prompt_id": "ai_avatar_oil_female",
      "title": "Oil Portrait",
      "gender": "female",
      "output_image_count": 3
    },
    {
      "prompt_id": "ai_avatar_pencil_male",
      "title": "Pencil",
      "gender": "male",
      "output_image_count": 3
    },
    {
      "prompt_id": "ai_avatar_color_map_male",
      "title": "Colour Map",
      "gender": "male",
      "output_image_count": 3
    }
  ],
  "studio_classics_selections": [
    {
      "prompt_id": "studio_classics_oil_male",
      "title": "Studio Oil",
      "gender": "male",
      "output_image_count": 2
    },
    {
      "prompt_id": "studio_classics_pencil_female",
      "title": "Studio Pencil",
      "gender": "female",
      "output_image_count": 2
    }
  ],
  "swap_eras_selections": [
    {
      "prompt_id": "swap_eras_vintage_female",
      "title": "Vintage",
      "gender": "female",
      "output_image_count": 3
    },
    {
      "prompt_id": "swap_eras_noir_male",
      "title": "Noir",
      "gender": "male",
      "output_image_count": 3
    }
  ],
  "mix_duo_selections": [
    {
      "prompt_id": "mix_duo_cartoon_female",
      "title": "Duo Cartoon",
      "gender": "female",
      "output_image_count": 2,
      "promotion": {
        "collection": "ai_avatar",
        "usage_state": "PROMO"
      }
    },
    {
      "prompt_id": "mix_duo_oil_male",
      "title": "Duo Oil",
      "gender": "male",
      "output_image_count": 2
    }
  ],
  "mix_future_baby_selections": [
    {
      "prompt_id": "mix_future_baby_watercolor_female",
      "title": "Baby Watercolour",
      "gender": "female",
      "output_image_count": 1
    },
    {
      "prompt_id": "mix_future_baby_pop_male",
      "title": "Baby Pop",
      "gender": "male",
      "output_image_count": 1
    }
  ],
  "my_future_baby_selections": [
    {
      "prompt_id": "my_future_baby_watercolor_female",
      "title": "Baby Girl",
      "gender": "female",
      "output_image_count": 1
    },
    {
      "prompt_id": "my_future_baby_pop_male",
      "title": "Baby Boy",
      "gender": "male",
      "output_image_count": 1
    }
  ],
  "mix_stickers_selections": [
    {
      "prompt_id": "mix_stickers_cartoon_female",
      "title": "Cartoon Stickers",
      "gender": "female",
      "output_image_count": 4
    },
    {
      "prompt_id": "mix_stickers_pop_male",
      "title": "Pop Stickers",
      "gender": "male",
      "output_image_count": 4
    }
  ],
  "aging_selections": [
    {
      "prompt_id": "aging_decades_female",
      "title": "Decades",
      "gender": "female",
      "output_image_count": 1
    },
    {
      "prompt_id": "aging_decades_male",
      "title": "Decades",
      "gender": "male",
      "output_image_count": 1
    }
  ],
  "motion_styles_selections": [
    {
      "prompt_id": "motion_styles_cartoon_female",
      "title": "Motion Cartoon",
      "gender": "female",
      "output_image_count": 1
    },
    {
      "prompt_id": "motion_styles_oil_male",
      "title": "Motion Oil",
      "gender": "male",
      "output_image_count": 1
    }
  ],
  "flux_dream_selections": [
    {
      "prompt_id": "flux_dream_oil_male",
      "title": "Dream Oil",
      "gender": "male",
      "output_image_count": 3
    },
    {
      "prompt_id": "flux_dream_color_map_male",
      "title": "Dream Colour Map",
      "gender": "male",
      "output_image_count": 3
    },
    {
      "prompt_id": "flux_dream_watercolor_female",
      "title": "Dream Watercolour",
      "gender": "female",
      "output_image_count": 3
    }
  ]
}
)json";
}

std::string withServerAddress(std::string text, const std::string& server) {
    // Must match the spelling used in the JSON above character for character, because the search
    // is exact and case-sensitive; a marker written differently there would stay in the result
    // without any error. The dollar sign and braces have no special meaning to C++ or to the
    // search. The view's size, nine characters without a terminating null, is also the number of
    // characters cut out at each match, so changing the marker here adjusts the replacement length
    // with it.
    static constexpr std::string_view marker = "${server}";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + server.size()))
        text.replace(at, marker.size(), server);
    // Text without a marker arrives here unchanged, since the loop body never ran; that is not
    // treated as an error. As a by-value parameter, the string is moved out rather than copied, so
    // returning the long configuration text costs no second copy.
    return text;
}

}  // namespace devserver
