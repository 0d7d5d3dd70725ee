// Where each component draws its text, by frame shape: the rows (fractions of the frame height,
// top and bottom) over its whole life with the longest texts its schema allows, measured on the
// runtime page at the renderer's page sizes; an empty list for a shape in which it draws none.
// The captions keep clear of these rows. Written by the text-row test of the program
// (QB_REBASELINE=1 itest_motion --gtest_filter='ComponentTextRows.*'), which checks them against
// the drawn pixels.
export const textRows = {
  "accentShapes": {
    "landscape": [
      0.095,
      0.266
    ],
    "portrait": [
      0.101,
      0.178
    ],
    "square": [
      0.099,
      0.21
    ]
  },
  "ambientBackdrop": {
    "landscape": [],
    "portrait": [],
    "square": []
  },
  "analogClock": {
    "landscape": [
      0.625,
      1.0
    ],
    "portrait": [
      0.388,
      0.89
    ],
    "square": [
      0.625,
      1.0
    ]
  },
  "archiveClipping": {
    "landscape": [
      0.259,
      0.736
    ],
    "portrait": [
      0.127,
      0.556
    ],
    "square": [
      0.259,
      0.738
    ]
  },
  "arrowCallout": {
    "landscape": [
      0.331,
      0.806
    ],
    "portrait": [
      0.245,
      0.781
    ],
    "square": [
      0.332,
      0.802
    ]
  },
  "barChart": {
    "landscape": [
      0.088,
      0.885
    ],
    "portrait": [
      0.079,
      0.85
    ],
    "square": [
      0.09,
      0.872
    ]
  },
  "blueprintScene": {
    "landscape": [
      0.058,
      0.795
    ],
    "portrait": [
      0.081,
      0.661
    ],
    "square": [
      0.058,
      0.789
    ]
  },
  "breakingBanner": {
    "landscape": [
      0.499,
      0.978
    ],
    "portrait": [
      0.492,
      0.881
    ],
    "square": [
      0.499,
      0.979
    ]
  },
  "calendarDate": {
    "landscape": [
      0.092,
      1.0
    ],
    "portrait": [
      0.088,
      0.767
    ],
    "square": [
      0.091,
      1.0
    ]
  },
  "chapterTitle": {
    "landscape": [
      0.126,
      0.449
    ],
    "portrait": [
      0.356,
      0.571
    ],
    "square": [
      0.126,
      0.544
    ]
  },
  "characterScene": {
    "landscape": [
      0.039,
      0.155
    ],
    "portrait": [
      0.04,
      0.151
    ],
    "square": [
      0.039,
      0.208
    ]
  },
  "cinematicPlate": {
    "landscape": [],
    "portrait": [],
    "square": []
  },
  "cinematicTitle": {
    "landscape": [
      0.397,
      0.595
    ],
    "portrait": [
      0.423,
      0.57
    ],
    "square": [
      0.415,
      0.584
    ]
  },
  "cityScene": {
    "landscape": [
      0.057,
      0.188
    ],
    "portrait": [
      0.06,
      0.165
    ],
    "square": [
      0.059,
      0.218
    ]
  },
  "classifiedDoc": {
    "landscape": [
      0.199,
      0.827
    ],
    "portrait": [
      0.063,
      0.676
    ],
    "square": [
      0.199,
      0.808
    ]
  },
  "colorField": {
    "landscape": [
      0.387,
      1.0
    ],
    "portrait": [
      0.397,
      0.622
    ],
    "square": [
      0.394,
      0.765
    ]
  },
  "comicPanel": {
    "landscape": [
      0.025,
      0.604
    ],
    "portrait": [
      0.006,
      0.533
    ],
    "square": [
      0.024,
      0.561
    ]
  },
  "coreBars": {
    "landscape": [
      0.043,
      0.959
    ],
    "portrait": [
      0.063,
      0.985
    ],
    "square": [
      0.043,
      0.961
    ]
  },
  "coreDocument": {
    "landscape": [
      0.123,
      0.959
    ],
    "portrait": [
      0.156,
      0.985
    ],
    "square": [
      0.124,
      0.961
    ]
  },
  "coreName": {
    "landscape": [
      0.717,
      0.898
    ],
    "portrait": [
      0.679,
      0.793
    ],
    "square": [
      0.717,
      0.893
    ]
  },
  "coreNumber": {
    "landscape": [
      0.162,
      0.959
    ],
    "portrait": [
      0.162,
      0.985
    ],
    "square": [
      0.162,
      0.961
    ]
  },
  "corePlace": {
    "landscape": [
      0.717,
      0.898
    ],
    "portrait": [
      0.679,
      0.793
    ],
    "square": [
      0.717,
      0.893
    ]
  },
  "coreQuote": {
    "landscape": [
      0.146,
      0.859
    ],
    "portrait": [
      0.18,
      0.885
    ],
    "square": [
      0.105,
      0.887
    ]
  },
  "coreSteps": {
    "landscape": [
      0.043,
      0.759
    ],
    "portrait": [
      0.063,
      0.967
    ],
    "square": [
      0.043,
      0.879
    ]
  },
  "coreTimeline": {
    "landscape": [
      0.043,
      0.836
    ],
    "portrait": [
      0.063,
      0.886
    ],
    "square": [
      0.043,
      0.866
    ]
  },
  "corkBoard": {
    "landscape": [
      0.03,
      0.892
    ],
    "portrait": [
      0.032,
      0.691
    ],
    "square": [
      0.032,
      0.862
    ]
  },
  "crowdScene": {
    "landscape": [
      0.039,
      0.149
    ],
    "portrait": [
      0.04,
      0.151
    ],
    "square": [
      0.039,
      0.208
    ]
  },
  "ctaButton": {
    "landscape": [
      0.209,
      0.894
    ],
    "portrait": [
      0.242,
      0.864
    ],
    "square": [
      0.209,
      0.894
    ]
  },
  "dataReveal": {
    "landscape": [
      0.037,
      0.957
    ],
    "portrait": [
      0.04,
      0.983
    ],
    "square": [
      0.039,
      0.957
    ]
  },
  "dataTowers": {
    "landscape": [
      0.06,
      0.803
    ],
    "portrait": [
      0.103,
      0.715
    ],
    "square": [
      0.06,
      0.83
    ]
  },
  "depthCards": {
    "landscape": [
      0.103,
      0.575
    ],
    "portrait": [
      0.2,
      0.491
    ],
    "square": [
      0.104,
      0.575
    ]
  },
  "digitalTimer": {
    "landscape": [
      0.113,
      0.822
    ],
    "portrait": [
      0.101,
      0.71
    ],
    "square": [
      0.115,
      0.823
    ]
  },
  "diorama3D": {
    "landscape": [
      0.037,
      0.918
    ],
    "portrait": [
      0.04,
      0.731
    ],
    "square": [
      0.039,
      0.898
    ]
  },
  "dioramaScene": {
    "landscape": [
      0.854,
      0.966
    ],
    "portrait": [
      0.671,
      0.775
    ],
    "square": [
      0.856,
      1.0
    ]
  },
  "docCollage": {
    "landscape": [
      0.028,
      0.926
    ],
    "portrait": [
      0.031,
      0.958
    ],
    "square": [
      0.03,
      0.958
    ]
  },
  "documentReveal": {
    "landscape": [
      0.24,
      0.742
    ],
    "portrait": [
      0.104,
      0.661
    ],
    "square": [
      0.241,
      0.743
    ]
  },
  "editorialSpread": {
    "landscape": [
      0.063,
      0.845
    ],
    "portrait": [
      0.073,
      0.704
    ],
    "square": [
      0.063,
      0.866
    ]
  },
  "evidenceTable": {
    "landscape": [
      0.049,
      0.725
    ],
    "portrait": [
      0.052,
      0.799
    ],
    "square": [
      0.052,
      0.59
    ]
  },
  "filmIntro": {
    "landscape": [
      0.484,
      0.744
    ],
    "portrait": [
      0.484,
      0.716
    ],
    "square": [
      0.484,
      0.731
    ]
  },
  "filmTitle": {
    "landscape": [
      0.389,
      0.626
    ],
    "portrait": [
      0.402,
      0.624
    ],
    "square": [
      0.391,
      0.661
    ]
  },
  "footageCard3D": {
    "landscape": [
      0.777,
      0.898
    ],
    "portrait": [
      0.781,
      0.844
    ],
    "square": [
      0.78,
      0.865
    ]
  },
  "footageWindow": {
    "landscape": [
      0.056,
      0.499
    ],
    "portrait": [
      0.521,
      0.741
    ],
    "square": [
      0.058,
      0.744
    ]
  },
  "glitchText": {
    "landscape": [
      0.039,
      0.617
    ],
    "portrait": [
      0.268,
      0.546
    ],
    "square": [
      0.04,
      0.643
    ]
  },
  "highlightMarker": {
    "landscape": [
      0.172,
      0.845
    ],
    "portrait": [
      0.167,
      0.776
    ],
    "square": [
      0.193,
      0.822
    ]
  },
  "holoLayer": {
    "landscape": [
      0.603,
      0.666
    ],
    "portrait": [
      0.604,
      0.653
    ],
    "square": [
      0.604,
      0.666
    ]
  },
  "horizonScene": {
    "landscape": [
      0.077,
      0.201
    ],
    "portrait": [
      0.081,
      0.19
    ],
    "square": [
      0.079,
      0.247
    ]
  },
  "iconGrid": {
    "landscape": [
      0.055,
      0.878
    ],
    "portrait": [
      0.08,
      0.744
    ],
    "square": [
      0.056,
      0.762
    ]
  },
  "idCard": {
    "landscape": [
      0.299,
      0.693
    ],
    "portrait": [
      0.215,
      0.538
    ],
    "square": [
      0.3,
      0.693
    ]
  },
  "illustratedScene": {
    "landscape": [
      0.039,
      0.155
    ],
    "portrait": [
      0.04,
      0.151
    ],
    "square": [
      0.039,
      0.208
    ]
  },
  "isometricScene": {
    "landscape": [
      0.077,
      0.194
    ],
    "portrait": [
      0.081,
      0.19
    ],
    "square": [
      0.079,
      0.247
    ]
  },
  "keywordSpace": {
    "landscape": [
      0.0,
      1.0
    ],
    "portrait": [
      0.0,
      0.841
    ],
    "square": [
      0.0,
      0.858
    ]
  },
  "kineticHeadline": {
    "landscape": [
      0.103,
      0.663
    ],
    "portrait": [
      0.184,
      0.545
    ],
    "square": [
      0.104,
      0.72
    ]
  },
  "kineticQuote": {
    "landscape": [
      0.18,
      0.865
    ],
    "portrait": [
      0.181,
      0.752
    ],
    "square": [
      0.118,
      0.86
    ]
  },
  "locationPin": {
    "landscape": [
      0.187,
      0.787
    ],
    "portrait": [
      0.163,
      0.713
    ],
    "square": [
      0.188,
      0.789
    ]
  },
  "lowerThird": {
    "landscape": [
      0.099,
      0.895
    ],
    "portrait": [
      0.092,
      0.877
    ],
    "square": [
      0.098,
      0.894
    ]
  },
  "lowerTitle": {
    "landscape": [
      0.139,
      0.385
    ],
    "portrait": [
      0.716,
      0.817
    ],
    "square": [
      0.509,
      0.661
    ]
  },
  "mapPieces": {
    "landscape": [
      0.039,
      0.707
    ],
    "portrait": [
      0.04,
      0.591
    ],
    "square": [
      0.04,
      0.702
    ]
  },
  "mdkAtmos": {
    "landscape": [],
    "portrait": [],
    "square": []
  },
  "mdkBeforeAfter": {
    "landscape": [
      0.037,
      0.885
    ],
    "portrait": [
      0.04,
      0.95
    ],
    "square": [
      0.039,
      0.882
    ]
  },
  "mdkBigNumber": {
    "landscape": [
      0.24,
      0.959
    ],
    "portrait": [
      0.181,
      0.985
    ],
    "square": [
      0.242,
      0.961
    ]
  },
  "mdkCallout": {
    "landscape": [
      0.139,
      0.845
    ],
    "portrait": [
      0.071,
      0.919
    ],
    "square": [
      0.139,
      0.842
    ]
  },
  "mdkChain": {
    "landscape": [
      0.037,
      0.666
    ],
    "portrait": [
      0.04,
      0.848
    ],
    "square": [
      0.039,
      0.922
    ]
  },
  "mdkCountdown": {
    "landscape": [
      0.27,
      0.924
    ],
    "portrait": [
      0.306,
      0.723
    ],
    "square": [
      0.271,
      0.986
    ]
  },
  "mdkCutaway": {
    "landscape": [
      0.037,
      0.845
    ],
    "portrait": [
      0.04,
      0.891
    ],
    "square": [
      0.039,
      0.864
    ]
  },
  "mdkKinetic": {
    "landscape": [
      0.142,
      0.858
    ],
    "portrait": [
      0.154,
      0.845
    ],
    "square": [
      0.142,
      0.857
    ]
  },
  "mdkLightSweep": {
    "landscape": [],
    "portrait": [],
    "square": []
  },
  "mdkMatchMask": {
    "landscape": [],
    "portrait": [],
    "square": []
  },
  "mdkPath": {
    "landscape": [
      0.037,
      0.794
    ],
    "portrait": [
      0.04,
      0.925
    ],
    "square": [
      0.039,
      0.854
    ]
  },
  "mdkQuote": {
    "landscape": [
      0.071,
      0.945
    ],
    "portrait": [
      0.085,
      0.806
    ],
    "square": [
      0.071,
      0.924
    ]
  },
  "mdkScale": {
    "landscape": [
      0.037,
      0.918
    ],
    "portrait": [
      0.04,
      0.962
    ],
    "square": [
      0.039,
      0.919
    ]
  },
  "mdkSpread": {
    "landscape": [
      0.037,
      0.747
    ],
    "portrait": [
      0.04,
      0.931
    ],
    "square": [
      0.039,
      0.939
    ]
  },
  "mdkTimeline": {
    "landscape": [
      0.037,
      0.787
    ],
    "portrait": [
      0.04,
      0.927
    ],
    "square": [
      0.039,
      0.744
    ]
  },
  "mdkWipe": {
    "landscape": [],
    "portrait": [],
    "square": []
  },
  "mdkZoomThrough": {
    "landscape": [],
    "portrait": [],
    "square": []
  },
  "messageBubbles": {
    "landscape": [
      0.174,
      0.832
    ],
    "portrait": [
      0.044,
      0.725
    ],
    "square": [
      0.177,
      0.828
    ]
  },
  "mysteryQuestion": {
    "landscape": [
      0.078,
      0.799
    ],
    "portrait": [
      0.161,
      0.677
    ],
    "square": [
      0.077,
      0.797
    ]
  },
  "networkScene": {
    "landscape": [
      0.055,
      0.872
    ],
    "portrait": [],
    "square": [
      0.056,
      0.868
    ]
  },
  "newsHeadline": {
    "landscape": [
      0.141,
      0.872
    ],
    "portrait": [
      0.124,
      0.715
    ],
    "square": [
      0.141,
      0.87
    ]
  },
  "newspaperFront": {
    "landscape": [
      0.188,
      0.8
    ],
    "portrait": [
      0.055,
      0.698
    ],
    "square": [
      0.187,
      0.801
    ]
  },
  "numberWorld": {
    "landscape": [
      0.0,
      1.0
    ],
    "portrait": [
      0.0,
      1.0
    ],
    "square": [
      0.0,
      1.0
    ]
  },
  "orbitScene": {
    "landscape": [
      0.055,
      0.727
    ],
    "portrait": [
      0.08,
      0.567
    ],
    "square": [
      0.056,
      0.728
    ]
  },
  "paperCollage": {
    "landscape": [
      0.377,
      0.66
    ],
    "portrait": [
      0.404,
      0.648
    ],
    "square": [
      0.384,
      0.704
    ]
  },
  "parallaxIcons": {
    "landscape": [
      0.595,
      0.753
    ],
    "portrait": [
      0.6,
      0.687
    ],
    "square": [
      0.598,
      0.728
    ]
  },
  "parallaxScene": {
    "landscape": [],
    "portrait": [],
    "square": []
  },
  "particleCount": {
    "landscape": [
      0.107,
      0.87
    ],
    "portrait": [
      0.13,
      0.731
    ],
    "square": [
      0.108,
      0.858
    ]
  },
  "percentRing": {
    "landscape": [
      0.293,
      1.0
    ],
    "portrait": [
      0.201,
      0.828
    ],
    "square": [
      0.294,
      1.0
    ]
  },
  "phoneCall": {
    "landscape": [
      0.141,
      0.839
    ],
    "portrait": [
      0.125,
      0.667
    ],
    "square": [
      0.141,
      0.784
    ]
  },
  "photoCard": {
    "landscape": [
      0.725,
      1.0
    ],
    "portrait": [
      0.445,
      0.862
    ],
    "square": [
      0.727,
      1.0
    ]
  },
  "portraitTitle": {
    "landscape": [
      0.587,
      0.951
    ],
    "portrait": [
      0.477,
      0.723
    ],
    "square": [
      0.592,
      1.0
    ]
  },
  "processAnim": {
    "landscape": [
      0.037,
      0.901
    ],
    "portrait": [
      0.04,
      0.86
    ],
    "square": [
      0.039,
      0.939
    ]
  },
  "processFlow": {
    "landscape": [
      0.055,
      0.64
    ],
    "portrait": [
      0.08,
      0.733
    ],
    "square": [
      0.056,
      0.606
    ]
  },
  "progressSteps": {
    "landscape": [
      0.055,
      0.644
    ],
    "portrait": [
      0.08,
      0.733
    ],
    "square": [
      0.056,
      0.644
    ]
  },
  "quoteCard": {
    "landscape": [
      0.09,
      1.0
    ],
    "portrait": [
      0.11,
      0.856
    ],
    "square": [
      0.092,
      1.0
    ]
  },
  "quoteScene": {
    "landscape": [
      0.147,
      0.768
    ],
    "portrait": [
      0.166,
      0.71
    ],
    "square": [
      0.148,
      0.749
    ]
  },
  "radioWaves": {
    "landscape": [
      0.423,
      0.945
    ],
    "portrait": [
      0.318,
      0.777
    ],
    "square": [
      0.422,
      0.939
    ]
  },
  "rankCountdown": {
    "landscape": [
      0.04,
      0.852
    ],
    "portrait": [
      0.087,
      0.68
    ],
    "square": [
      0.039,
      0.904
    ]
  },
  "scale3D": {
    "landscape": [
      0.037,
      0.957
    ],
    "portrait": [
      0.04,
      0.983
    ],
    "square": [
      0.039,
      0.957
    ]
  },
  "scaleCompare": {
    "landscape": [
      0.026,
      0.97
    ],
    "portrait": [
      0.031,
      0.989
    ],
    "square": [
      0.028,
      0.968
    ]
  },
  "searchBar": {
    "landscape": [
      0.167,
      0.701
    ],
    "portrait": [
      0.158,
      0.658
    ],
    "square": [
      0.179,
      0.691
    ]
  },
  "searchScreen": {
    "landscape": [
      0.009,
      0.695
    ],
    "portrait": [
      0.086,
      0.483
    ],
    "square": [
      0.01,
      0.691
    ]
  },
  "shotShatter": {
    "landscape": [
      0.369,
      0.602
    ],
    "portrait": [
      0.358,
      0.606
    ],
    "square": [
      0.369,
      0.598
    ]
  },
  "sketchDiagram": {
    "landscape": [
      0.051,
      0.82
    ],
    "portrait": [
      0.078,
      0.653
    ],
    "square": [
      0.052,
      0.818
    ]
  },
  "splitCompare": {
    "landscape": [
      0.06,
      0.828
    ],
    "portrait": [
      0.103,
      0.687
    ],
    "square": [
      0.06,
      0.854
    ]
  },
  "statCard": {
    "landscape": [
      0.22,
      0.996
    ],
    "portrait": [
      0.168,
      0.831
    ],
    "square": [
      0.22,
      0.997
    ]
  },
  "statCounter": {
    "landscape": [
      0.148,
      0.845
    ],
    "portrait": [
      0.149,
      0.731
    ],
    "square": [
      0.184,
      0.898
    ]
  },
  "storyScene3D": {
    "landscape": [
      0.059,
      0.78
    ],
    "portrait": [
      0.06,
      0.719
    ],
    "square": [
      0.059,
      0.783
    ]
  },
  "timeTunnel": {
    "landscape": [
      0.335,
      0.604
    ],
    "portrait": [
      0.338,
      0.605
    ],
    "square": [
      0.337,
      0.658
    ]
  },
  "timeline": {
    "landscape": [
      0.107,
      0.727
    ],
    "portrait": [
      0.13,
      0.713
    ],
    "square": [
      0.108,
      0.669
    ]
  },
  "timelineFlow": {
    "landscape": [
      0.032,
      0.849
    ],
    "portrait": [
      0.033,
      0.951
    ],
    "square": [
      0.033,
      0.907
    ]
  },
  "trackedCallout": {
    "landscape": [
      0.071,
      0.734
    ],
    "portrait": [
      0.034,
      0.769
    ],
    "square": [
      0.071,
      0.731
    ]
  },
  "versusPortraits": {
    "landscape": [
      0.037,
      0.906
    ],
    "portrait": [
      0.04,
      0.637
    ],
    "square": [
      0.039,
      0.931
    ]
  },
  "versusScene": {
    "landscape": [
      0.06,
      0.858
    ],
    "portrait": [
      0.103,
      0.709
    ],
    "square": [
      0.06,
      0.831
    ]
  },
  "warningAlert": {
    "landscape": [
      0.112,
      0.924
    ],
    "portrait": [
      0.101,
      0.939
    ],
    "square": [
      0.114,
      0.925
    ]
  },
  "webArticle": {
    "landscape": [
      0.193,
      0.774
    ],
    "portrait": [
      0.067,
      0.671
    ],
    "square": [
      0.196,
      0.774
    ]
  },
  "wordReveal": {
    "landscape": [
      0.188,
      0.72
    ],
    "portrait": [
      0.282,
      0.659
    ],
    "square": [
      0.11,
      0.794
    ]
  }
};
